/*
 * Turns each filter call into one query item whose value reads "<op>.<value>" and passes it to
 * add, which appends the item to the pending request through change. Operator names come from one
 * table that is indexed by the enum's value, and operatorFromString searches the same table. List
 * values are joined by joined: braced writes them unquoted, while parenthesised quotes each
 * element through filterListItem. The full-text methods all route through fullText, and the
 * older-named methods forward to the newer ones.
 */
#include "voduzazi/postgrest/filter_builder.hpp"

#include <array>
#include <utility>

#include "voduzazi/helpers/detail/filter_list_item.hpp"

namespace voduzazi {
namespace {

using Builder = PostgrestFilterBuilder;
using Operator = Builder::Operator;

// Entries must stay in the enum's declaration order, because toString indexes this array by the
// enum's numeric value. For example, Operator::in is 9 and entry 9 is {in, "in"}. A new operator
// needs its entry at the matching position and a new count in the array type.
constexpr std::array<std::pair<Operator, std::string_view>, 22> operatorTexts{{
    {Operator::eq, "eq"},     {Operator::neq, "neq"},     {Operator::gt, "gt"},
    {Operator::gte, "gte"},   {Operator::lt, "lt"},       {Operator::lte, "lte"},
    {Operator::like, "like"}, {Operator::ilike, "ilike"}, {Operator::is, "is"},
    {Operator::in, "in"},     {Operator::cs, "cs"},       {Operator::cd, "cd"},
    {Operator::sl, "sl"},     {Operator::sr, "sr"},       {Operator::nxl, "nxl"},
    {Operator::nxr, "nxr"},   {Operator::adj, "adj"},     {Operator::ov, "ov"},
    {Operator::fts, "fts"},   {Operator::plfts, "plfts"}, {Operator::phfts, "phfts"},
    {Operator::wfts, "wfts"},
}};

// The texts joined by ",", each one passed through `item`.
template <class Item>
std::string joined(const std::vector<PostgrestFilterValue>& values, Item item) {
  // A comma goes before every element except the first. An empty vector gives "", so braced yields
  // "{}" and parenthesised yields "()".
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += item(values[i].rawValue());
  }
  return text;
}

// Elements pass through unchanged. Nothing is quoted, so a "," inside one text splits it into two
// array elements.
std::string braced(const std::vector<PostgrestFilterValue>& values) {
  return "{" + joined(values, [](const std::string& text) { return text; }) + "}";
}

// Unlike an array's elements, a list's texts are quoted where they must be, so that each one
// stays one element.
std::string parenthesised(const std::vector<PostgrestFilterValue>& values) {
  return "(" + joined(values, detail::filterListItem) + ")";
}

// The optional type prefix comes first, then "fts", then an optional config in parentheses, then
// "." and the query. With no type, config "english" and query "cat", the result is
// "fts(english).cat".
std::string fullText(std::string_view query, const std::optional<std::string>& config,
                     std::optional<TextSearchType> type) {
  std::string text = type ? std::string(toString(*type)) : std::string();
  text += "fts";
  if (config) text += "(" + *config + ")";
  return text + "." + std::string(query);
}

}  // namespace

// Built once, on first call, from the table in table order, so it lists all 22 operators. C++
// makes this static local's initialisation safe when several threads call it at once.
const std::vector<Operator>& Builder::allOperators() {
  static const std::vector<Operator> all = [] {
    std::vector<Operator> operators;
    for (const auto& [op, text] : operatorTexts) operators.push_back(op);
    return operators;
  }();
  return all;
}

// There is no bounds check. This relies on every Operator value lying within 0 to 21, as the table
// order requires.
std::string_view Builder::toString(Operator op) {
  return operatorTexts[static_cast<std::size_t>(op)].second;
}

// A linear scan with exact, case-sensitive comparison. "EQ" or " eq" gives nullopt.
std::optional<Operator> Builder::operatorFromString(std::string_view text) {
  for (const auto& [op, candidate] : operatorTexts) {
    if (candidate == text) return op;
  }
  return std::nullopt;
}

// Every filter ends here. It always appends and never replaces, so two filters on one column both
// reach the query, in call order.
Builder& Builder::add(std::string_view name, std::string value) {
  return change([&](helpers::HTTPRequest& request) {
    request.query.push_back({std::string(name), std::move(value)});
  });
}

// Joins the operator's table name and the text with ".", so gte with "5" gives "gte.5".
Builder& Builder::add(std::string_view column, Operator op, std::string_view text) {
  return add(column, std::string(toString(op)) + "." + std::string(text));
}

// The value is written raw after "not.<op>.". For example, not_("name", Operator::in, "(a,b)")
// adds name=not.in.(a,b). Any list quoting is left to the caller.
Builder& Builder::not_(std::string_view column, Operator op, const PostgrestFilterValue& value) {
  return add(column, "not." + std::string(toString(op)) + "." + value.rawValue());
}

// The whole filter list is wrapped once in parentheses, so "id.eq.1,name.eq.x" becomes
// "(id.eq.1,name.eq.x)". The item's name comes from referencedKey.
Builder& Builder::or_(const PostgrestFilterValue& filters,
                      const std::optional<std::string>& referencedTable) {
  return add(detail::referencedKey(referencedTable, "or"), "(" + filters.rawValue() + ")");
}

Builder& Builder::eq(std::string_view column, const PostgrestFilterValue& value) {
  return add(column, Operator::eq, value.rawValue());
}
Builder& Builder::neq(std::string_view column, const PostgrestFilterValue& value) {
  return add(column, Operator::neq, value.rawValue());
}
Builder& Builder::gt(std::string_view column, const PostgrestFilterValue& value) {
  return add(column, Operator::gt, value.rawValue());
}
Builder& Builder::gte(std::string_view column, const PostgrestFilterValue& value) {
  return add(column, Operator::gte, value.rawValue());
}
Builder& Builder::lt(std::string_view column, const PostgrestFilterValue& value) {
  return add(column, Operator::lt, value.rawValue());
}
Builder& Builder::lte(std::string_view column, const PostgrestFilterValue& value) {
  return add(column, Operator::lte, value.rawValue());
}

Builder& Builder::like(std::string_view column, const PostgrestFilterValue& pattern) {
  return add(column, Operator::like, pattern.rawValue());
}
Builder& Builder::ilike(std::string_view column, const PostgrestFilterValue& pattern) {
  return add(column, Operator::ilike, pattern.rawValue());
}
// These texts carry a "(all)" or "(any)" modifier, so they are written directly instead of through
// the operator table.
Builder& Builder::likeAllOf(std::string_view column,
                            const std::vector<PostgrestFilterValue>& patterns) {
  return add(column, "like(all)." + braced(patterns));
}
Builder& Builder::likeAnyOf(std::string_view column,
                            const std::vector<PostgrestFilterValue>& patterns) {
  return add(column, "like(any)." + braced(patterns));
}
Builder& Builder::iLikeAllOf(std::string_view column,
                             const std::vector<PostgrestFilterValue>& patterns) {
  return add(column, "ilike(all)." + braced(patterns));
}
Builder& Builder::iLikeAnyOf(std::string_view column,
                             const std::vector<PostgrestFilterValue>& patterns) {
  return add(column, "ilike(any)." + braced(patterns));
}

// The nested conditional maps nullopt to "NULL" first, and only then reads the bool to choose
// "true" or "false".
Builder& Builder::is(std::string_view column, std::optional<bool> value) {
  return add(column, Operator::is, !value ? "NULL" : *value ? "true" : "false");
}
// The only builder that quotes its elements, through parenthesised. For example, {"a b", "x"}
// gives in.("a b",x).
Builder& Builder::in(std::string_view column, const std::vector<PostgrestFilterValue>& values) {
  return add(column, Operator::in, parenthesised(values));
}

Builder& Builder::contains(std::string_view column, const PostgrestFilterValue& value) {
  return add(column, Operator::cs, value.rawValue());
}
Builder& Builder::containedBy(std::string_view column, const PostgrestFilterValue& value) {
  return add(column, Operator::cd, value.rawValue());
}
// The range names map onto server operators: rangeLt is sl, rangeGt is sr, rangeGte is nxl,
// rangeLte is nxr and rangeAdjacent is adj.
Builder& Builder::rangeLt(std::string_view column, const PostgrestFilterValue& range) {
  return add(column, Operator::sl, range.rawValue());
}
Builder& Builder::rangeGt(std::string_view column, const PostgrestFilterValue& range) {
  return add(column, Operator::sr, range.rawValue());
}
Builder& Builder::rangeGte(std::string_view column, const PostgrestFilterValue& range) {
  return add(column, Operator::nxl, range.rawValue());
}
Builder& Builder::rangeLte(std::string_view column, const PostgrestFilterValue& range) {
  return add(column, Operator::nxr, range.rawValue());
}
Builder& Builder::rangeAdjacent(std::string_view column, const PostgrestFilterValue& range) {
  return add(column, Operator::adj, range.rawValue());
}
Builder& Builder::overlaps(std::string_view column, const PostgrestFilterValue& value) {
  return add(column, Operator::ov, value.rawValue());
}

Builder& Builder::textSearch(std::string_view column, const PostgrestFilterValue& query,
                             const std::optional<std::string>& config,
                             std::optional<TextSearchType> type) {
  // The query's raw text goes into fullText unescaped. A "." or ")" in the config is not checked
  // here.
  return add(column, fullText(query.rawValue(), config, type));
}
// Passes no type, so the text starts with plain "fts". plfts, phfts and wfts pass their
// TextSearchType to prefix it.
Builder& Builder::fts(std::string_view column, const PostgrestFilterValue& query,
                      const std::optional<std::string>& config) {
  return textSearch(column, query, config);
}
Builder& Builder::plfts(std::string_view column, const PostgrestFilterValue& query,
                        const std::optional<std::string>& config) {
  return textSearch(column, query, config, TextSearchType::plain);
}
Builder& Builder::phfts(std::string_view column, const PostgrestFilterValue& query,
                        const std::optional<std::string>& config) {
  return textSearch(column, query, config, TextSearchType::phrase);
}
Builder& Builder::wfts(std::string_view column, const PostgrestFilterValue& query,
                       const std::optional<std::string>& config) {
  return textSearch(column, query, config, TextSearchType::websearch);
}

// Bypasses the operator table. op can be any text, including modifiers such as "not.eq", and
// neither op nor value is checked.
Builder& Builder::filter(std::string_view column, std::string_view op, std::string_view value) {
  return add(column, std::string(op) + "." + std::string(value));
}

// All entries are appended inside a single change call, in std::map order, which sorts columns by
// key. An empty map adds nothing.
Builder& Builder::match(const std::map<std::string, PostgrestFilterValue>& query) {
  return change([&](helpers::HTTPRequest& request) {
    for (const auto& [column, value] : query)
      request.query.push_back({column, "eq." + value.rawValue()});
  });
}

// Each older name forwards its text value to the newer method of the same meaning, so its output
// matches that method's output.
Builder& Builder::equals(std::string_view column, std::string_view value) {
  return eq(column, value);
}
Builder& Builder::notEquals(std::string_view column, std::string_view value) {
  return neq(column, value);
}
Builder& Builder::greaterThan(std::string_view column, std::string_view value) {
  return gt(column, value);
}
Builder& Builder::greaterThanOrEquals(std::string_view column, std::string_view value) {
  return gte(column, value);
}
Builder& Builder::lowerThan(std::string_view column, std::string_view value) {
  return lt(column, value);
}
Builder& Builder::lowerThanOrEquals(std::string_view column, std::string_view value) {
  return lte(column, value);
}
Builder& Builder::rangeLowerThan(std::string_view column, std::string_view range) {
  return rangeLt(column, range);
}
Builder& Builder::rangeGreaterThan(std::string_view column, std::string_view value) {
  return rangeGt(column, value);
}
Builder& Builder::rangeGreaterThanOrEquals(std::string_view column, std::string_view value) {
  return rangeGte(column, value);
}
Builder& Builder::rangeLowerThanOrEquals(std::string_view column, std::string_view value) {
  return rangeLte(column, value);
}
Builder& Builder::fullTextSearch(std::string_view column, std::string_view query,
                                 const std::optional<std::string>& config) {
  return fts(column, query, config);
}
Builder& Builder::plainToFullTextSearch(std::string_view column, std::string_view query,
                                        const std::optional<std::string>& config) {
  return plfts(column, query, config);
}
Builder& Builder::phraseToFullTextSearch(std::string_view column, std::string_view query,
                                         const std::optional<std::string>& config) {
  return phfts(column, query, config);
}
Builder& Builder::webFullTextSearch(std::string_view column, std::string_view query,
                                    const std::optional<std::string>& config) {
  return wfts(column, query, config);
}

}  // namespace voduzazi
