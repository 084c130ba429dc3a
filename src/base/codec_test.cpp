/*
 * Table-driven checks of the percent coder and the decimal parser. A table row gives one input
 * with the results expected under several options, and the loop runs the real functions on it for
 * all of them, so a changed rule shows up beside its neighbours. Failures are traced with the
 * quoted input, because some inputs hold control or non-ASCII bytes. Exact error texts are checked
 * after the tables, which record only that an input is refused.
 */
#include "base/codec.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/text.h"

namespace tidewell::base {
namespace {

// Every named encoding over the same inputs, so that the differences between
// them stand side by side: what each caller relies on is a column here.
TEST(PercentEncode, NamedEncodings) {
  struct Case {
    std::string_view in;
    std::string_view form;       // sign-in next path, test forms
    std::string_view path;       // directory listings
    std::string_view location;   // redirect targets
    std::string_view attribute;  // Content-Disposition file names
  };
  // Rows with a zero byte give the length explicitly, as a string_view made from a plain literal
  // would stop at the zero. In the punctuation row '%' stays bare in the location column alone, so
  // escapes already present in a redirect target are not encoded a second time.
  const Case cases[] = {
      {"", "", "", "", ""},
      {"Az09-._~", "Az09-._~", "Az09-._~", "Az09-._~", "Az09-._~"},
      {"a b", "a+b", "a%20b", "a b", "a%20b"},
      {"/admin/a?x=1&y", "%2Fadmin%2Fa%3Fx%3D1%26y", "/admin/a%3Fx=1&y", "/admin/a?x=1&y", "%2Fadmin%2Fa%3Fx%3D1&y"},
      {"$&+,:;=@", "%24%26%2B%2C%3A%3B%3D%40", "$&+,:;=@", "$&+,:;=@", "$&+%2C%3A%3B%3D%40"},
      {"!#^`{|}*'%", "%21%23%5E%60%7B%7C%7D%2A%27%25", "%21%23%5E%60%7B%7C%7D%2A%27%25", "!#^`{|}*'%",
       "!#^`{|}%2A%27%25"},
      {"\r\n\x7f", "%0D%0A%7F", "%0D%0A%7F", "\r\n\x7f", "%0D%0A%7F"},
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9", "caf%c3%a9", "caf%C3%A9"},
      {std::string_view("\0\xff", 2), "%00%FF", "%00%FF", std::string_view("\0%ff", 4), "%00%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(PercentEncode(c.in, kFormEncoding), c.form);
    EXPECT_EQ(PercentEncode(c.in, kPathEncoding), c.path);
    EXPECT_EQ(PercentEncode(c.in, kNonASCIIEncoding), c.location);
    EXPECT_EQ(PercentEncode(c.in, kAttributeEncoding), c.attribute);
  }
}

TEST(PercentDecode, PlusSignAndEscapes) {
  struct Case {
    std::string_view in;
    std::string_view literal;  // paths, URL parts, parameter values: "!" for an error
    std::string_view space;    // queries and forms: "!" for an error
  };
  // The last four rows cover a '%' at the end, an escape one digit short, and a bad digit in
  // either place. "%2Bx%2b" shows that an escaped plus survives even where a bare '+' means a
  // space.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a+b", "a+b", "a b"},
      {"%2Bx%2b", "+x+", "+x+"},
      {"%2Fx%2f%20", "/x/ ", "/x/ "},
      {"%e2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%00", std::string_view("\0", 1), std::string_view("\0", 1)},
      {"%252F", "%2F", "%2F"},  // decoded once only
      {"100%", "!", "!"},
      {"%4", "!", "!"},
      {"%x1", "!", "!"},
      {"%1x", "!", "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    const Result<std::string> literal = PercentDecode(c.in);
    const Result<std::string> space = PercentDecode(c.in, PlusSign::Space);
    // No row decodes to a lone "!", so the marker cannot be confused with a result.
    EXPECT_EQ(literal ? *literal : "!", c.literal);
    EXPECT_EQ(space ? *space : "!", c.space);
  }
  // The message quotes the '%' and at most two bytes after it: "zz" is included but not "more",
  // and at the end of the text the quote is just shorter.
  EXPECT_EQ(PercentDecode("ok%zzmore").error().Message(), R"(invalid URL escape "%zz")");
  EXPECT_EQ(PercentDecode("ab%4").error().Message(), R"(invalid URL escape "%4")");
}

TEST(IsPercentEscape, NeedsTwoHexDigits) {
  EXPECT_TRUE(IsPercentEscape("%aF", 0));
  EXPECT_TRUE(IsPercentEscape("x%20", 1));
  EXPECT_FALSE(IsPercentEscape("x%20", 0));
  // Too short a text must give false without a read past its end.
  EXPECT_FALSE(IsPercentEscape("%2", 0));
  EXPECT_FALSE(IsPercentEscape("%g0", 0));
  EXPECT_FALSE(IsPercentEscape("%", 0));
}

// Settings take a sign either way; ids (routes, form selects, id lists) only a
// '+' and a value above zero.
TEST(ParseDecimal, SignsRangeAndIDs) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view in;
    std::optional<std::int64_t> plusOrMinus;
    std::optional<std::int64_t> plus;
    std::optional<std::int64_t> id;
  };
  // Only one sign is stripped, so "+-5" and "-+5" fail on the second. The last four rows sit on
  // the edges of the range: the largest value and one beyond, the smallest and one beyond.
  const Case cases[] = {
      {"42", 42, 42, 42},
      {"+3", 3, 3, 3},
      {"007", 7, 7, 7},
      {"0", 0, 0, std::nullopt},
      {"-5", -5, std::nullopt, std::nullopt},
      {"-0", 0, std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt, std::nullopt},
      {"-+5", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {" 7", std::nullopt, std::nullopt, std::nullopt},  // callers trim where they mean to
      {"7 ", std::nullopt, std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"1e9", std::nullopt, std::nullopt, std::nullopt},
      {"\xd9\xa3", std::nullopt, std::nullopt, std::nullopt},  // an Arabic-Indic digit
      {"9223372036854775807", kMax, kMax, kMax},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775808", kMin, std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    const Result<std::int64_t> plusOrMinus = ParseDecimal(c.in, Sign::PlusOrMinus);
    const Result<std::int64_t> plus = ParseDecimal(c.in, Sign::Plus);
    // Both kinds of error become an empty optional here; the messages below tell them apart.
    EXPECT_EQ(plusOrMinus ? std::optional(*plusOrMinus) : std::nullopt, c.plusOrMinus);
    EXPECT_EQ(plus ? std::optional(*plus) : std::nullopt, c.plus);
    EXPECT_EQ(ParseID(c.in), c.id);
  }
  EXPECT_EQ(ParseDecimal("64k", Sign::PlusOrMinus).error().Message(), R"(invalid integer "64k")");
  // With Sign::Plus the '-' is left in place and refused as a non-digit.
  EXPECT_EQ(ParseDecimal("-5", Sign::Plus).error().Message(), R"(invalid integer "-5")");
  EXPECT_EQ(ParseDecimal("99999999999999999999", Sign::Plus).error().Message(),
            R"(integer "99999999999999999999" out of range)");
}

}  // namespace
}  // namespace tidewell::base
