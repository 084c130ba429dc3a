/*
 * Checks the UTF-8 decoder and the helpers built on it against tables of byte strings. Each table
 * runs in a loop with a SCOPED_TRACE for the case, so a failure shows which input broke. Inputs
 * are written as hex escapes where exact bytes matter, and the decoding tables also go through
 * IsValidUTF8, so the two can't disagree unnoticed.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace tidewell::base {
namespace {

// Every rune of the text, decoded in turn.
std::vector<char32_t> runes(std::string_view text) {
  std::vector<char32_t> out;
  // Ends because DecodeRune consumes at least one byte while pos is inside the text.
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune r = DecodeRune(text, pos);
    out.push_back(r.rune);
    pos += r.size;
  }
  return out;
}

TEST(TextTest, DecodeRuneReadsValidSequences) {
  struct Case {
    std::string_view text;
    char32_t rune;
    std::size_t size;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},  // a real U+FFFD is three bytes
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    const DecodedRune r = DecodeRune(c.text, 0);
    EXPECT_EQ(r.rune, c.rune);
    EXPECT_EQ(r.size, c.size);
    EXPECT_TRUE(IsValidUTF8(c.text));
  }
  EXPECT_TRUE(IsValidUTF8(""));
  // The explicit length keeps the bytes after the NUL, where a plain literal would stop.
  EXPECT_TRUE(IsValidUTF8(std::string_view("a\0b", 3)));
  EXPECT_EQ(DecodeRune("ab", 2).size, 0u);
}

TEST(TextTest, DecodeRuneGivesOneReplacementPerInvalidByte) {
  struct Case {
    const char* name;
    std::string_view text;
  };
  // Bytes after the bad first one must decode singly too, for the count check below: C3 followed
  // by ( gives U+FFFD and then the parenthesis.
  const Case cases[] = {
      {"lone continuation", "\x80"},
      {"overlong two-byte", "\xC0\xAF"},
      {"overlong two-byte C1", "\xC1\xBF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"overlong four-byte", "\xF0\x80\x80\xAF"},
      {"high surrogate", "\xED\xA0\x80"},
      {"low surrogate", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"F5 lead byte", "\xF5\x80\x80\x80"},
      {"truncated three-byte", "\xE2\x82"},
      {"truncated four-byte", "\xF0\x9F\x98"},
      {"lead then ASCII", "\xC3("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedRune first = DecodeRune(c.text, 0);
    EXPECT_EQ(first.rune, kReplacementChar);
    EXPECT_EQ(first.size, 1u);
    // No byte of an invalid sequence is swallowed by its neighbour.
    EXPECT_EQ(runes(c.text).size(), c.text.size());
    EXPECT_FALSE(IsValidUTF8(c.text));
    // Text after a truncated sequence moves the failure from the length check to the
    // continuation-byte check.
    EXPECT_FALSE(IsValidUTF8(std::string("ok ") + std::string(c.text) + " ok"));
  }
  // The b is written \x62 since a plain b would be read as part of the \x82 escape.
  EXPECT_EQ(runes("a\xE2\x82\x62"), (std::vector<char32_t>{U'a', 0xFFFD, 0xFFFD, U'b'}));
  EXPECT_EQ(ToValidUTF8("a\xC0\xAF\xC3\xA9"), "a\uFFFD\uFFFD\u00E9");
}

TEST(TextTest, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The last case ends in a two-byte letter before the space, which the backward scan must decode
  // whole and keep.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00A0value\u00A0", "value"},
      {"\u3000\u2003x\u205F\u0085", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is a format character, not a space
      {"x\xA0", "x\xA0"},                  // a bare A0 byte is invalid UTF-8, not U+00A0
      {"\xA0 x", "\xA0 x"},
      {"\u00E9 ", "\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(TrimSpace(c.in), c.out);
  }
}

TEST(TextTest, QuoteEscapesLikeGo) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x1B\x7F", 3), R"("\x00\x1b\x7f")"},
      {"caf\u00E9 \U0001F600", "\"caf\u00E9 \U0001F600\""},
      {"\xFF", R"("\xff")"},
      {"\xE2\x82", R"("\xe2\x82")"},
      {"\u00A0", R"("\u00a0")"},
      {"\u2028", R"("\u2028")"},
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const Case& c : cases) {
    // The expected text is already escaped, so it serves as a readable trace.
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

}  // namespace
}  // namespace tidewell::base
