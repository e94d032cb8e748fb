/*
 * Turns typed filters into the text of a postgres-change subscription. Each single-value factory
 * wraps its value through single(), while in() keeps the whole list. filterString() then joins the
 * column, the operator's name and either the first value or a parenthesised list whose items go
 * through filterListItem for quoting. FilterValue's out-of-line constructors give doubles, UUIDs
 * and dates their text.
 */
#include "voduzazi/realtime/postgres_filter.hpp"

#include <boost/uuid/uuid_io.hpp>
#include <cctype>

#include "voduzazi/helpers/detail/filter_list_item.hpp"
#include "voduzazi/helpers/detail/json_writer.hpp"

namespace voduzazi::realtime {

namespace {

using Operator = RealtimePostgresFilter::Operator;

// Gives each operator the name written between "=" and "." in the filter text.
std::string_view operatorName(Operator op) {
  switch (op) {
    case Operator::eq:
      return "eq";
    case Operator::neq:
      return "neq";
    case Operator::gt:
      return "gt";
    case Operator::gte:
      return "gte";
    case Operator::lt:
      return "lt";
    case Operator::lte:
      return "lte";
    case Operator::in:
      return "in";
  }
  // Reached only by a value outside the enumerators, since every case returns; it falls back to
  // "eq".
  return "eq";
}

// Builds a filter holding exactly one value, the shape filterString() reads for every operator
// except in.
RealtimePostgresFilter single(Operator op, std::string column, FilterValue value) {
  return {op, std::move(column), {std::move(value)}};
}

}  // namespace

FilterValue::FilterValue(double value) : rawValue_(voduzazi::detail::formatDouble(value)) {}

FilterValue::FilterValue(const boost::uuids::uuid& value)
    : rawValue_(boost::uuids::to_string(value)) {
  // Upper-cases only the letters of the UUID text; digits and hyphens stay as they are.
  for (char& c : rawValue_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

FilterValue::FilterValue(Date value) : rawValue_(sdkDateString(value) + "Z") {}

RealtimePostgresFilter RealtimePostgresFilter::eq(std::string column, FilterValue value) {
  return single(Operator::eq, std::move(column), std::move(value));
}
RealtimePostgresFilter RealtimePostgresFilter::neq(std::string column, FilterValue value) {
  return single(Operator::neq, std::move(column), std::move(value));
}
RealtimePostgresFilter RealtimePostgresFilter::gt(std::string column, FilterValue value) {
  return single(Operator::gt, std::move(column), std::move(value));
}
RealtimePostgresFilter RealtimePostgresFilter::gte(std::string column, FilterValue value) {
  return single(Operator::gte, std::move(column), std::move(value));
}
RealtimePostgresFilter RealtimePostgresFilter::lt(std::string column, FilterValue value) {
  return single(Operator::lt, std::move(column), std::move(value));
}
RealtimePostgresFilter RealtimePostgresFilter::lte(std::string column, FilterValue value) {
  return single(Operator::lte, std::move(column), std::move(value));
}
RealtimePostgresFilter RealtimePostgresFilter::in(std::string column,
                                                  std::vector<FilterValue> values) {
  return {Operator::in, std::move(column), std::move(values)};
}

std::string RealtimePostgresFilter::filterString() const {
  std::string text = column + "=" + std::string(operatorName(op)) + ".";
  // Operators other than in use only the first value, so any extra values are ignored. An empty
  // list ends the text at the dot. For example, eq("id", 5) gives "id=eq.5".
  if (op != Operator::in) return text + (values.empty() ? "" : values.front().rawValue());
  text += '(';
  // For example, in("id", {1, 2, 3}) gives "id=in.(1,2,3)", and an empty list gives "id=in.()".
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += voduzazi::detail::filterListItem(values[i].rawValue());
  }
  return text + ')';
}

}  // namespace voduzazi::realtime
