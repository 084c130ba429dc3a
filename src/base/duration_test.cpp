/*
 * Checks parsing and formatting of durations in everyday forms and at the edges of signed 64-bit
 * nanoseconds. Accepted texts are compared by nanosecond count and refused ones by their exact
 * message. Each formatted value is parsed again to show that nothing is lost.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tidewell::base {
namespace {

using namespace std::chrono_literals;

// The negative end reaches one further than the positive one: 2^63 nanoseconds parse only with a
// minus sign.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(DurationTest, ParseReadsEveryUnitSignAndFraction) {
  struct Case {
    std::string_view in;
    Duration want;
  };
  // The fraction of 1.004s is read as 4 with scale 1000, adding 4 * (10^9 / 1000) = 4,000,000 ns.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row shows that whole numbers
  // stay integers. In the 21-digit fraction of an hour, the last two digits exceed the precision
  // and are skipped.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"5s", 5s},
      {"+5s", 5s},
      {"-5s", -5s},
      {"1478s", 1478s},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {"1.s", 1s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00B5s", 12us},  // micro sign
      {"12\u03BCs", 12us},  // Greek mu
      {"13ms", 13ms},
      {"15m", 15min},
      {"24h", 24h},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"0.3333333333333333333h", 20min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      {"9007199254740993ns", Duration{(std::int64_t{1} << 53) + 1}},
      {"9223372036854775807ns", Duration{kMax}},
      {"9223372036854775.807us", Duration{kMax}},
      {"9223372036s854ms775us807ns", Duration{kMax}},
      {"-9223372036854775808ns", Duration{kMin}},
      {"-2562047h47m16.854775808s", Duration{kMin}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<Duration> got = ParseDuration(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->count(), c.want.count());
  }
}

TEST(DurationTest, ParseNamesTheValueInItsErrors) {
  struct Case {
    std::string_view in;
    std::string_view message;
  };
  // A unit name runs up to the next digit or point, so "1h 30m" yields the unit "h " with its
  // space. 3000000h is refused before multiplying, since 2^63 ns hold only 2562047 whole hours. In
  // "9223372036854ms775us808ns" each term fits and only the sum, exactly 2^63, is too large.
  const Case cases[] = {
      {"", R"(invalid duration "")"},
      {"abc", R"(invalid duration "abc")"},
      {"-", R"(invalid duration "-")"},
      {"s", R"(invalid duration "s")"},
      {".", R"(invalid duration ".")"},
      {"-.s", R"(invalid duration "-.s")"},
      {" 1s", R"(invalid duration " 1s")"},
      {"10", R"(missing unit in duration "10")"},
      {"1.5", R"(missing unit in duration "1.5")"},
      {"1h30", R"(missing unit in duration "1h30")"},
      {"1x", R"(unknown unit "x" in duration "1x")"},
      {"2d", R"(unknown unit "d" in duration "2d")"},
      {"1h 30m", R"(unknown unit "h " in duration "1h 30m")"},
      {"1S", R"(unknown unit "S" in duration "1S")"},
      {"3000000h", R"(invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(invalid duration "-9223372036854775809ns")"},
      {"9223372036854775808ns9223372036854775808ns",
       R"(invalid duration "9223372036854775808ns9223372036854775808ns")"},
      {"99999999999999999999s", R"(invalid duration "99999999999999999999s")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<Duration> got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << got->count();
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

TEST(DurationTest, FormatWritesTheShortestFormThatParsesBack) {
  struct Case {
    Duration in;
    std::string_view out;
  };
  // 5h + 6min + 7001ms is 18367 whole seconds and .001: 18367 % 60 gives 7, the 306 minutes left
  // give 6, and 5 hours remain. Zero minutes and seconds are still written after an hour, as in
  // "1h0m0s". The kMin row needs its magnitude taken unsigned, because 2^63 does not fit in a
  // signed 64-bit integer.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {500ns, "500ns"},
      {1100ns, "1.1\u00B5s"},
      {1200ns, "1.2\u00B5s"},
      {1500us, "1.5ms"},
      {2200us, "2.2ms"},
      {1s, "1s"},
      {3300ms, "3.3s"},
      {-1500ms, "-1.5s"},
      {1s + 1ns, "1.000000001s"},
      {2min + 3s, "2m3s"},
      {4min + 5001ms, "4m5.001s"},
      {1h, "1h0m0s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {-1ns, "-1ns"},
      {Duration{kMax}, "2562047h47m16.854775807s"},
      {Duration{kMin}, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(FormatDuration(c.in), c.out);
    const Result<Duration> back = ParseDuration(FormatDuration(c.in));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->count(), c.in.count());
  }
}

}  // namespace
}  // namespace tidewell::base
