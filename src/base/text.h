// Text helpers over UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;     // U+FFFD for an invalid byte
  std::size_t size;  // bytes consumed: 1 for an invalid byte, 0 at the end of the text
};

// Decodes the UTF-8 sequence that starts at text[pos]. An invalid or
// truncated sequence, an overlong form or a surrogate is one U+FFFD of one byte.
[[nodiscard]] DecodedRune DecodeRune(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of rune.
void AppendRune(std::string& out, char32_t rune);

// True when the whole text is well-formed UTF-8 (no overlong forms, surrogates
// or truncated sequences). NUL bytes are valid UTF-8.
[[nodiscard]] bool IsValidUTF8(std::string_view text);

// The text with every invalid byte replaced by U+FFFD.
[[nodiscard]] std::string ToValidUTF8(std::string_view text);

// Unicode white space: the ASCII blanks, U+0085, U+00A0 and the space separators.
[[nodiscard]] bool IsSpace(char32_t rune);

// Unicode letters, marks, numbers, punctuation, symbols and U+0020.
[[nodiscard]] bool IsPrint(char32_t rune);

// The text without leading and trailing Unicode white space.
[[nodiscard]] std::string_view TrimSpace(std::string_view text);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
[[nodiscard]] constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII lower-case copy.
[[nodiscard]] std::string AsciiLower(std::string_view text);

// EqualFold for two texts of the same length.
[[nodiscard]] bool EqualFoldSameLength(std::string_view a, std::string_view b);

// True when both are equal ignoring ASCII letter case. The lengths are compared
// inline: most comparisons of header names end there, without a call.
[[nodiscard]] inline bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && EqualFoldSameLength(a, b);
}

// The text in double quotes with escapes: \" \\ \a \b \f \n \r \t \v, \xNN for
// invalid bytes and ASCII controls, \uNNNN or \UNNNNNNNN for other unprintable runes.
[[nodiscard]] std::string Quote(std::string_view text);

}  // namespace tidewell::base
