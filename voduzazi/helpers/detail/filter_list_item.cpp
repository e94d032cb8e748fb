/*
 * Quotes an element only when needsQuotes finds a character the list syntax gives meaning to, or
 * the text is empty; otherwise it is returned unchanged.
 */
#include "voduzazi/helpers/detail/filter_list_item.hpp"

#include <cctype>

namespace voduzazi::detail {
namespace {

bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;  // bare, it would be no element at all
  for (const char c : text) {
    if (c == ',' || c == '(' || c == ')' || c == '"' || c == '\\' ||
        std::isspace(static_cast<unsigned char>(c))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string filterListItem(std::string_view text) {
  if (!needsQuotes(text)) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    // The text a"b comes out as "a\"b" with the inner quote escaped.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace voduzazi::detail
