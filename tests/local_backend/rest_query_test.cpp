// Parsing of REST query strings.
#include "local_backend/rest_query.hpp"

#include <gtest/gtest.h>

#include "local_backend/rest_error.hpp"

namespace local_backend {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Runs parseRestQuery and turns the outcome into one comparable string: the RestError's code when
// one is thrown, or "accepted" when parsing succeeds. Any other exception propagates and fails the
// test.
std::string syntaxCode(const Items& items) {
  try {
    parseRestQuery(items);
  } catch (const RestError& error) {
    return error.code();
  }
  return "accepted";
}

// Traces a full query. Select is split on commas with blanks trimmed, so "id, content" becomes id
// and content. Each non-reserved key becomes a filter, in input order. A leading "not." negates a
// filter and the next token is its operator. "created_at.desc.nullslast" orders descending with
// nulls last, and a bare "id" orders ascending. apikey produces no filter, since only two filters
// come out.
TEST(RestQuery, ParsesSelectFiltersOrderAndPaging) {
  const auto q = parseRestQuery({{"select", "id, content"},
                                 {"receiver_id", "eq.A1B2"},
                                 {"created_at", "not.gte.1970-01-01T00:00:00Z"},
                                 {"order", "created_at.desc.nullslast,id"},
                                 {"limit", "10"},
                                 {"offset", "5"},
                                 {"apikey", "ignored"}});
  EXPECT_EQ(q.select, (std::vector<std::string>{"id", "content"}));
  ASSERT_EQ(q.filters.size(), 2u);
  EXPECT_EQ(q.filters[0].op, FilterOperator::eq);
  EXPECT_EQ(q.filters[0].value, "A1B2");
  EXPECT_TRUE(q.filters[1].negated);
  EXPECT_EQ(q.filters[1].op, FilterOperator::gte);
  ASSERT_EQ(q.order.size(), 2u);
  EXPECT_FALSE(q.order[0].ascending);
  EXPECT_FALSE(q.order[0].effectiveNullsFirst());
  EXPECT_TRUE(q.order[1].ascending);
  EXPECT_EQ(q.limit, 10);
  EXPECT_EQ(q.offset, 5);
}

// A star anywhere in the list gives an empty select, which stands for every column, even when
// named columns accompany it.
TEST(RestQuery, StarSelectsEverything) {
  EXPECT_TRUE(parseRestQuery({{"select", "*"}}).select.empty());
  EXPECT_TRUE(parseRestQuery({{"select", "id,*"}}).select.empty());
}

// The operator ends at the first dot, and the rest, dots included, is the operand. For like, each
// * becomes %, so "*x*" turns into "%x%".
TEST(RestQuery, KeepsTheOperandAfterTheFirstDot) {
  const auto q = parseRestQuery({{"content", "eq.a.b.c"}, {"name", "like.*x*"}});
  EXPECT_EQ(q.filters[0].value, "a.b.c");
  EXPECT_EQ(q.filters[1].value, "%x%");
}

// The list sits in parentheses and is split on commas outside quotes. Unquoted items are trimmed,
// quoted ones keep commas and escaped quotes, and a trailing comma adds a final empty item. So a,
// "b,c" ,"d\"e", yields a, b,c, d"e and "".
TEST(RestQuery, SplitsInListsWithQuotes) {
  const auto q = parseRestQuery({{"code", R"(in.(a, "b,c" ,"d\"e",))"}});
  EXPECT_EQ(q.filters[0].list, (std::vector<std::string>{"a", "b,c", "d\"e", ""}));
  // A backslash keeps the character after it; quotes keep blanks and the empty text.
  const auto escaped = parseRestQuery({{"code", R"(in.("f\\g"," h ","",i\j))"}});
  // Outside quotes a backslash stays as written, so i\j remains i\j.
  EXPECT_EQ(escaped.filters[0].list, (std::vector<std::string>{"f\\g", " h ", "", "i\\j"}));
  // Empty parentheses give no items at all, not a single empty one.
  EXPECT_TRUE(parseRestQuery({{"code", "in.()"}}).filters[0].list.empty());
}

// is operands are lowercased, with or without "not.", so NULL becomes null and True becomes true.
TEST(RestQuery, ReadsIsOperandsWithoutRegardToCase) {
  EXPECT_EQ(parseRestQuery({{"a", "is.NULL"}}).filters[0].value, "null");
  EXPECT_EQ(parseRestQuery({{"a", "not.is.True"}}).filters[0].value, "true");
}

// Both keys give comma lists held in optionals. An empty "columns" value yields a present but
// empty list, which differs from an absent key.
TEST(RestQuery, ReadsColumnsAndConflictTargets) {
  const auto q = parseRestQuery({{"columns", "user_id,friend_id"}, {"on_conflict", "id"}});
  EXPECT_EQ(*q.columns, (std::vector<std::string>{"user_id", "friend_id"}));
  EXPECT_EQ(*q.onConflict, (std::vector<std::string>{"id"}));
  EXPECT_TRUE(parseRestQuery({{"columns", ""}}).columns->empty());
}

// Each query must be refused with the same code. The cases cover unknown or operand-less
// operators, a limit past range, a negative or non-numeric offset, and an unknown order direction.
// They also cover select items with parentheses or a colon, malformed or unbalanced logic groups,
// keys other than or/and, dotted keys such as friends.or, and a semicolon in columns.
TEST(RestQuery, RefusesWhatItDoesNotUnderstand) {
  for (const Items& items : std::vector<Items>{{{"a", "zz.1"}},
                                               {{"a", "eq"}},
                                               {{"a", "not.eq"}},
                                               {{"a", "cs.{1}"}},
                                               {{"a", "is.maybe"}},
                                               {{"a", "in.1,2"}},
                                               {{"a", R"(in.("open)"}},
                                               {{"limit", "-1"}},
                                               {{"offset", "ten"}},
                                               {{"limit", "99999999999999999999"}},
                                               {{"order", "a.sideways"}},
                                               {{"select", "author(name)"}},
                                               {{"select", "*,author(name)"}},
                                               {{"select", "name:username"}},
                                               {{"or", "(a.eq.1,b.eq.2"}},
                                               {{"or", "a.eq.1"}},
                                               {{"and", "()"}},
                                               {{"and", "(a.eq.1,)"}},
                                               {{"or", "(a.eq.1,b)"}},
                                               {{"or", "(a.eq.1))(b.eq.2"}},
                                               {{"or", "(and(a.eq.1)x)"}},
                                               {{"or", "(a.eq.\"open)"}},
                                               {{"or", "(a.zz.1)"}},
                                               {{"xor", "(a.eq.1)"}},
                                               {{"friends.or", "(a.eq.1)"}},
                                               {{"friends.order", "id"}},
                                               {{"columns", "a;b"}}}) {
    // The streamed key and value show which case failed.
    EXPECT_EQ(syntaxCode(items), "PGRST100") << items.front().first << "=" << items.front().second;
  }
}

// A single not.or key yields one negated disjunction. Plain conditions become filters and nested
// and(...)/or(...) groups become subtrees, so a.eq.1 and e.gt.2 are top filters and the and group
// is the one subtree. Inside a group, not. between column and operator negates that filter, and
// like still turns * into %.
TEST(RestQuery, ParsesNestedNegatedLogicTrees) {
  const auto q = parseRestQuery(
      {{"not.or", "(a.eq.1,and(b.not.in.(1,2),not.or(c.is.null,d.like.*x*)),e.gt.2)"}});
  ASSERT_EQ(q.logic.size(), 1u);
  const LogicTree& top = q.logic[0];
  EXPECT_TRUE(top.disjunction);
  EXPECT_TRUE(top.negated);
  ASSERT_EQ(top.filters.size(), 2u);
  EXPECT_EQ(top.filters[0].column, "a");
  EXPECT_EQ(top.filters[1].op, FilterOperator::gt);
  ASSERT_EQ(top.trees.size(), 1u);
  const LogicTree& inner = top.trees[0];
  EXPECT_FALSE(inner.disjunction);
  EXPECT_FALSE(inner.negated);
  EXPECT_TRUE(inner.filters[0].negated);
  EXPECT_EQ(inner.filters[0].list, (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(inner.trees.size(), 1u);
  EXPECT_TRUE(inner.trees[0].negated);
  EXPECT_EQ(inner.trees[0].filters[1].value, "%x%");
}

TEST(RestQuery, LogicTreeValuesMayBeQuoted) {
  // parseLogicTree takes the key and the parenthesized value directly. Quoted values may hold
  // commas, parentheses and escaped quotes, and an unquoted value keeps its inner blank ("x y").
  const auto tree = parseLogicTree("or", R"x((name.eq."a,b(c)",name.eq."say \"hi\"",n.eq.x y))x");
  ASSERT_EQ(tree.filters.size(), 3u);
  EXPECT_EQ(tree.filters[0].value, "a,b(c)");
  EXPECT_EQ(tree.filters[1].value, "say \"hi\"");
  EXPECT_EQ(tree.filters[2].value, "x y");
}

TEST(RestQuery, LogicTreesNestOnlySoDeep) {
  auto nested = [](int levels) {
    std::string value = "(a.eq.1)";
    // Each pass wraps one more or group, so nested(3) gives "(or(or(a.eq.1)))", three groups deep.
    for (int i = 1; i < levels; ++i) value = "(or" + value + ")";
    return value;
  };
  // Exactly kMaxLogicTreeDepth levels are accepted, and one more is refused.
  EXPECT_NO_THROW(parseLogicTree("or", nested(kMaxLogicTreeDepth)));
  EXPECT_EQ(syntaxCode({{"or", nested(kMaxLogicTreeDepth + 1)}}), "PGRST100");
  // 100000 "or(" groups inside an outer "(", closed by 100001 ")", balance exactly, and this far
  // deeper input must still be refused with the same code.
  std::string deep = "(";
  for (int i = 0; i < 100000; ++i) deep += "or(";
  deep += "a.eq.1" + std::string(100001, ')');
  EXPECT_EQ(syntaxCode({{"or", deep}}), "PGRST100");
}

}  // namespace
}  // namespace local_backend
