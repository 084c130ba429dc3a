/*
 * Turns text into slugs in one pass over its code points: Fold lower-cases, keeps or replaces each
 * one, and Make strips the dashes left at the ends.
 */
#include "slug/slug.h"

#include <utf8proc.h>

#include "base/text.h"

namespace tidewell::slug {

bool IsLetterOrDigit(char32_t rune) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

std::string Fold(std::string_view text, std::string_view keep) {
  // Lower-casing never turns white space into something else, so trimming first is the same.
  const std::string_view trimmed = base::TrimSpace(text);
  std::string out;
  out.reserve(trimmed.size());
  bool dashed = false;  // the last thing appended was an inserted dash
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const base::DecodedRune r = base::DecodeRune(trimmed, pos);
    pos += r.size;
    const char32_t lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.rune)));
    // The 0x80 test must come before the cast: U+012D cut to one byte is 0x2D, which would match a
    // "-" in keep.
    if (IsLetterOrDigit(lower) || (lower < 0x80 && keep.find(static_cast<char>(lower)) != std::string_view::npos)) {
      base::AppendRune(out, lower);
      dashed = false;
    } else if (!dashed && !out.empty()) {
      out.push_back('-');
      dashed = true;
    }
  }
  return out;
}

std::string Make(std::string_view text) {
  std::string out = Fold(text, "");
  const std::size_t begin = out.find_first_not_of('-');
  if (begin == std::string::npos) return "";
  // "Hello, World!" arrives as "hello-world-". The tail is cut first, so that begin still points
  // at the right place for the second erase.
  out.erase(out.find_last_not_of('-') + 1);
  out.erase(0, begin);
  return out;
}

}  // namespace tidewell::slug
