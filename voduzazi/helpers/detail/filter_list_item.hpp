// One element of a row filter's "(a,b,c)" list, as the database and realtime filters write their
// `in` lists.
//
//   filterListItem("plain");      // plain
//   filterListItem("Smith, Jo");  // "Smith, Jo"
//   filterListItem("");           // ""
#pragma once

#include <string>
#include <string_view>

namespace voduzazi::detail {

// `text` as it is, unless the server would not read it back as one element: a text holding ",",
// "(", ")", a double quote, a backslash or white space, and the empty text, go between double
// quotes with `"` and `\` escaped by a backslash.
std::string filterListItem(std::string_view text);

}  // namespace voduzazi::detail
