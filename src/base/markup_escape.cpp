/*
 * Escapes text in a single pass over its bytes, copying everything but five characters unchanged.
 */
#include "base/markup_escape.h"

namespace tidewell::base {

// Escaping twice changes the text again: "&lt;" as input becomes "&amp;lt;".
std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tidewell::base
