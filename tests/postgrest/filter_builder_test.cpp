// Filters as query items: every operator, the value texts, and the order of items.
#include "voduzazi/postgrest/filter_builder.hpp"

#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>
#include <algorithm>
#include <functional>
#include <thread>

#include "tests/postgrest/recording_fetch.hpp"
#include "tests/support/checked_list.hpp"

namespace voduzazi {
namespace {

using testing::queryOf;
using testing::RecordingFetch;
using Operator = PostgrestFilterBuilder::Operator;
using testing::firstOf;

// One table row: a label for failure messages, the filter call to make, and the single query item,
// percent-decoded, that the call must add.
struct FilterCase {
  std::string name;
  std::function<void(PostgrestFilterBuilder&)> apply;
  std::string item;  // the query item it adds, decoded
};

class PostgrestFilterBuilderTest : public ::testing::Test {
 protected:
  // The query items a filter adds after "select=*".
  std::vector<std::string> itemsAfter(const std::function<void(PostgrestFilterBuilder&)>& apply) {
    // A fresh builder per call, so filters from earlier cases never leak in; select() with no
    // columns puts "select=*" first.
    auto builder = fetch_.client().from("t").select();
    apply(builder);
    // Executing sends through the recording fetch, and last() reads back the request it caught.
    builder.execute();
    auto items = queryOf(fetch_.last());
    // Checks the select item leads before erasing it, so the returned list holds only what `apply`
    // added.
    EXPECT_EQ(firstOf(items, "the query items"), "select=*");
    items.erase(items.begin());
    return items;
  }

  RecordingFetch fetch_;
};

TEST_F(PostgrestFilterBuilderTest, WritesEveryOperatorAndValueText) {
  using B = PostgrestFilterBuilder;
  // Parsed from lower case; the "lte uuid" case expects the same digits written in upper case.
  const auto uuid = boost::uuids::string_generator()("a1b2c3d4-0000-4000-8000-00000000000f");
  // Each value type has its own text: 1.0 keeps its ".0", true is "true", an empty optional and
  // std::nullopt are "NULL", arrays take braces and `in` takes parentheses.
  const std::vector<FilterCase> cases{
      {"eq text", [](B& b) { b.eq("c", "A1B2"); }, "c=eq.A1B2"},
      {"neq int", [](B& b) { b.neq("c", -7); }, "c=neq.-7"},
      {"gt double", [](B& b) { b.gt("c", 1.0); }, "c=gt.1.0"},
      {"gte fraction", [](B& b) { b.gte("c", 0.1); }, "c=gte.0.1"},
      {"lt bool", [](B& b) { b.lt("c", true); }, "c=lt.true"},
      {"lte uuid", [&](B& b) { b.lte("c", uuid); }, "c=lte.A1B2C3D4-0000-4000-8000-00000000000F"},
      {"like", [](B& b) { b.like("c", "%a*"); }, "c=like.%a*"},
      {"ilike", [](B& b) { b.ilike("c", "a*"); }, "c=ilike.a*"},
      {"likeAllOf",
       [](B& b) {
         // The patterns are joined with commas inside braces, unquoted.
         b.likeAllOf("c", {"a*", "*b"});
       },
       "c=like(all).{a*,*b}"},
      {"likeAnyOf", [](B& b) { b.likeAnyOf("c", {"a*"}); }, "c=like(any).{a*}"},
      {"iLikeAllOf empty", [](B& b) { b.iLikeAllOf("c", {}); }, "c=ilike(all).{}"},
      {"iLikeAnyOf",
       [](B& b) {
         // A number mixed among texts goes out bare, as 1.
         b.iLikeAnyOf("c", {"x", 1});
       },
       "c=ilike(any).{x,1}"},
      {"is null", [](B& b) { b.is("c", std::nullopt); }, "c=is.NULL"},
      {"is true", [](B& b) { b.is("c", true); }, "c=is.true"},
      {"is false", [](B& b) { b.is("c", false); }, "c=is.false"},
      {"in mixed",
       [](B& b) {
         b.in("c", {1, "a"});
       },
       "c=in.(1,a)"},
      {"in empty", [](B& b) { b.in("c", {}); }, "c=in.()"},
      {"contains array",
       [](B& b) {
         b.contains("c", std::vector<int>{1, 2});
       },
       "c=cs.{1,2}"},
      {"containedBy", [](B& b) { b.containedBy("c", std::vector<std::string>{"a"}); }, "c=cd.{a}"},
      {"rangeLt", [](B& b) { b.rangeLt("c", "[1,5)"); }, "c=sl.[1,5)"},
      {"rangeGt", [](B& b) { b.rangeGt("c", "[1,5)"); }, "c=sr.[1,5)"},
      {"rangeGte", [](B& b) { b.rangeGte("c", "[1,5)"); }, "c=nxl.[1,5)"},
      {"rangeLte", [](B& b) { b.rangeLte("c", "[1,5)"); }, "c=nxr.[1,5)"},
      {"rangeAdjacent", [](B& b) { b.rangeAdjacent("c", "[1,5)"); }, "c=adj.[1,5)"},
      {"overlaps", [](B& b) { b.overlaps("c", std::vector<int>{}); }, "c=ov.{}"},
      {"not", [](B& b) { b.not_("age", Operator::gte, 18); }, "age=not.gte.18"},
      {"or", [](B& b) { b.or_("a.eq.1,b.eq.2"); }, "or=(a.eq.1,b.eq.2)"},
      {"or referenced", [](B& b) { b.or_("a.eq.1,b.eq.2", "friends"); },
       "friends.or=(a.eq.1,b.eq.2)"},
      {"textSearch websearch",
       [](B& b) { b.textSearch("body", "cat & dog", "english", TextSearchType::websearch); },
       "body=wfts(english).cat & dog"},
      {"fts", [](B& b) { b.fts("body", "cat"); }, "body=fts.cat"},
      {"plfts", [](B& b) { b.plfts("t", "x", "simple"); }, "t=plfts(simple).x"},
      {"phfts", [](B& b) { b.phfts("t", "x"); }, "t=phfts.x"},
      {"wfts", [](B& b) { b.wfts("t", "x"); }, "t=wfts.x"},
      {"fullTextSearch", [](B& b) { b.fullTextSearch("t", "x"); }, "t=fts.x"},
      {"plainToFullTextSearch", [](B& b) { b.plainToFullTextSearch("t", "x", "simple"); },
       "t=plfts(simple).x"},
      {"phraseToFullTextSearch", [](B& b) { b.phraseToFullTextSearch("t", "x"); }, "t=phfts.x"},
      {"webFullTextSearch", [](B& b) { b.webFullTextSearch("t", "x"); }, "t=wfts.x"},
      {"filter", [](B& b) { b.filter("tags", "cs", "{a}"); }, "tags=cs.{a}"},
      {"equals", [](B& b) { b.equals("c", "1"); }, "c=eq.1"},
      {"notEquals", [](B& b) { b.notEquals("c", "1"); }, "c=neq.1"},
      {"greaterThan", [](B& b) { b.greaterThan("c", "1"); }, "c=gt.1"},
      {"greaterThanOrEquals", [](B& b) { b.greaterThanOrEquals("c", "1"); }, "c=gte.1"},
      {"lowerThan", [](B& b) { b.lowerThan("c", "1"); }, "c=lt.1"},
      {"lowerThanOrEquals", [](B& b) { b.lowerThanOrEquals("c", "1"); }, "c=lte.1"},
      {"rangeLowerThan", [](B& b) { b.rangeLowerThan("c", "[1,2]"); }, "c=sl.[1,2]"},
      {"rangeGreaterThan", [](B& b) { b.rangeGreaterThan("c", "[1,2]"); }, "c=sr.[1,2]"},
      {"rangeGreaterThanOrEquals", [](B& b) { b.rangeGreaterThanOrEquals("c", "[1,2]"); },
       "c=nxl.[1,2]"},
      {"rangeLowerThanOrEquals", [](B& b) { b.rangeLowerThanOrEquals("c", "[1,2]"); },
       "c=nxr.[1,2]"},
      {"optional empty", [](B& b) { b.eq("c", std::optional<std::string>()); }, "c=eq.NULL"},
      {"json object",
       [](B& b) {
         // The keys come out sorted, so "a" precedes "b" although given second, and "/" stays
         // unescaped.
         b.eq("c", JSONObject{{"b", 1}, {"a", "x/y"}});
       },
       R"(c=eq.{"a":"x/y","b":1})"},
  };
  // Every case must add exactly one item; a case adding none or two fails on the whole vector.
  for (const FilterCase& filterCase : cases) {
    EXPECT_EQ(itemsAfter(filterCase.apply), std::vector<std::string>{filterCase.item})
        << filterCase.name;
  }
}

// Items keep call order, and two filters on the same column both stay rather than the later
// replacing the earlier.
TEST_F(PostgrestFilterBuilderTest, KeepsEveryFilterInCallOrder) {
  const auto items = itemsAfter([](PostgrestFilterBuilder& b) {
    // Filter methods return the builder, so calls chain.
    b.eq("receiver_id", "A1B2").gte("created_at", "1970-01-01T00:00:00Z").eq("n", 1).eq("n", 2);
  });
  EXPECT_EQ(items,
            (std::vector<std::string>{"receiver_id=eq.A1B2", "created_at=gte.1970-01-01T00:00:00Z",
                                      "n=eq.1", "n=eq.2"}));
}

// An empty match adds nothing at all, not an empty item.
TEST_F(PostgrestFilterBuilderTest, MatchAddsOneEqualityPerEntryAndNothingWhenEmpty) {
  EXPECT_TRUE(itemsAfter([](PostgrestFilterBuilder& b) { b.match({}); }).empty());
  EXPECT_EQ(itemsAfter([](PostgrestFilterBuilder& b) {
              b.match({{"a", 1}, {"b", true}});
            }),
            (std::vector<std::string>{"a=eq.1", "b=eq.true"}));
}

// The decoded item would be name=eq.a&b=c,d%; on the wire each reserved character is escaped
// exactly once, so "&" becomes %26, "=" %3D, "," %2C and "%" %25, while the "=" and "&" that
// separate items stay bare.
TEST_F(PostgrestFilterBuilderTest, EncodesReservedCharactersOnceOnTheWire) {
  auto builder = fetch_.client().from("t").select("id");
  builder.eq("name", "a&b=c,d%").execute();
  EXPECT_EQ(fetch_.last().url.encoded_query(), "select=id&name=eq.a%26b%3Dc%2Cd%25");
}

// Two threads each add 200 filters to one builder; all 400 must survive with none lost or doubled.
// Only counts are checked, since the interleaving varies.
TEST_F(PostgrestFilterBuilderTest, ConcurrentFiltersOnOneBuilderAreAllKept) {
  const auto items = itemsAfter([](PostgrestFilterBuilder& builder) {
    auto addMany = [&builder](const char* column) {
      for (int i = 0; i < 200; ++i) builder.eq(column, i);
    };
    std::thread other(addMany, "a");
    addMany("b");
    other.join();
  });
  EXPECT_EQ(items.size(), 400u);
  // One item from each thread, checked to appear exactly once.
  EXPECT_EQ(std::count(items.begin(), items.end(), "a=eq.199"), 1);
  EXPECT_EQ(std::count(items.begin(), items.end(), "b=eq.0"), 1);
}

// 22 operators in a fixed order from eq to wfts, each of whose texts parses back to itself.
TEST(PostgrestFilterBuilderOperator, RoundTripsItsTextsExactly) {
  const auto& all = PostgrestFilterBuilder::allOperators();
  ASSERT_EQ(all.size(), 22u);
  EXPECT_EQ(all.front(), Operator::eq);
  EXPECT_EQ(all.back(), Operator::wfts);
  for (Operator op : all) {
    EXPECT_EQ(PostgrestFilterBuilder::operatorFromString(PostgrestFilterBuilder::toString(op)), op);
  }
  // Parsing is case sensitive: "EQ" is no operator.
  EXPECT_EQ(PostgrestFilterBuilder::operatorFromString("EQ"), std::nullopt);
  EXPECT_EQ(PostgrestFilterBuilder::operatorFromString("wfts"), Operator::wfts);
}

// Only `in` quotes: what `not_`, `or_`, `filter` and the arrays are given goes out as it is.
TEST_F(PostgrestFilterBuilderTest, QuotesTheInListTextsThatWouldNotReadBackAsOneElement) {
  // In an `in` list, texts holding a comma, a parenthesis, a double quote, a backslash, an outer
  // blank, or nothing at all are wrapped in double quotes, with inner quotes and backslashes
  // escaped; "it's", numbers and booleans stay bare, and a nested array is quoted because its text
  // holds a comma.
  const auto items = itemsAfter([](PostgrestFilterBuilder& b) {
    b.in("c", {"Smith, Jo", "a)", "(b", R"("q")", "back\\slash", " lead", "trail ", "", "it's", 7,
               2.5, true, std::vector<int>{1, 2}});
    // Raw filter texts given to not_, or_ and filter pass through untouched, so "(a b)" keeps its
    // blank unquoted.
    b.not_("c", Operator::in, "(a b)").or_("c.in.(a b)").filter("c", "in", "(a b)");
    // Array elements are not quoted either, even with a blank inside.
    b.contains("c", std::vector<std::string>{"a b"});
  });
  EXPECT_EQ(items, (std::vector<std::string>{
                       R"x(c=in.("Smith, Jo","a)","(b","\"q\"","back\\slash"," lead","trail ","",)x"
                       R"x(it's,7,2.5,true,"{1,2}"))x",
                       "c=not.in.(a b)", "or=(c.in.(a b))", "c=in.(a b)", "c=cs.{a b}"}));
}

}  // namespace
}  // namespace voduzazi
