/*
 * Narrows a view to leave out surrounding blanks; nothing is copied, so the result is valid only
 * as long as the caller's text.
 */
#include "web/blanks.h"

namespace tidewell::web {

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  // Some other character exists at this point, so the search from the end cannot fail.
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

}  // namespace tidewell::web
