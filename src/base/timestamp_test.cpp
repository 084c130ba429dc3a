/*
 * Pins down the text form of timestamps in both directions: what is written, which spellings are
 * accepted, and which are refused with what message prefix. Expected times are built by the at
 * helper from UTC calendar fields, so they don't depend on the parser under test. Tables run in
 * loops with a SCOPED_TRACE for the case, and ASSERT checks come before a result is dereferenced.
 */
#include "base/timestamp.h"

#include <gtest/gtest.h>

namespace tidewell::base {
namespace {

using namespace std::chrono;

Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, int micros = 0) {
  // Sums the fields without a range check, so callers must pass a real date.
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
}

TEST(FormatTimestamp, WholeSecondsInUTC) {
  struct Case {
    const char* name;
    Time in;
    const char* want;
  };
  // The 1969 case lies half a second before the epoch, where truncating toward zero would give
  // 1970-01-01T00:00:00Z.
  const Case cases[] = {
      {"fraction is cut, not rounded", at(2025, 3, 1, 9, 5, 7, 999999), "2025-03-01T09:05:07Z"},
      {"padded fields", at(7, 1, 2, 3, 4, 5), "0007-01-02T03:04:05Z"},
      {"last second of a year", at(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
      {"before 1970 floors too", at(1969, 12, 31, 23, 59, 59, 500000), "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatTimestamp(c.in), c.want);
  }
}

TEST(ParseTimestamp, AcceptsRFC3339AndConvertsToUTC) {
  struct Case {
    const char* in;
    Time want;
  };
  // Offsets are subtracted: 10:05:07.5 at +01:00 is 09:05:07.5 UTC. The nine-digit fraction keeps
  // its first six digits.
  const Case cases[] = {
      {"2025-03-01T09:05:07Z", at(2025, 3, 1, 9, 5, 7)},
      {"2025-03-01T10:05:07.5+01:00", at(2025, 3, 1, 9, 5, 7, 500000)},
      {"2025-03-01T09:05:07.123456789Z", at(2025, 3, 1, 9, 5, 7, 123456)},
      {"2025-03-01T00:30:00-02:30", at(2025, 3, 1, 3, 0, 0)},
      {"2024-02-29T23:59:59Z", at(2024, 2, 29, 23, 59, 59)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseTimestamp(c.in);
    // Ends the whole test at the first refused input, since the comparison needs a value.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseTimestamp, RefusesOtherForms) {
  const char* cases[] = {
      "2025-03-01t09:05:07Z",      // lower-case t
      "2025-03-01 09:05:07Z",      // space instead of T
      "2025-03-01T09:05:07",       // no zone
      "2025-03-01T09:05:07z",      // lower-case z
      "2025-03-01T09:05:07.Z",     // point without digits
      "2025-03-01T09:05:07+0100",  // offset without colon
      "2025-03-01T09:05:07Z ",     // trailing text
      "2025-13-01T09:05:07Z",      // month
      "2025-02-29T09:05:07Z",      // not a leap year
      "2025-04-31T09:05:07Z",      // day of a 30-day month
      "2025-03-01T24:00:00Z",      // hour
      "2025-03-01T09:60:00Z",      // minute
      "2025-03-01T09:05:60Z",      // second
      "25-03-01T09:05:07Z",        // short year
      "",
  };
  for (const char* in : cases) {
    SCOPED_TRACE(in);
    auto got = parseTimestamp(in);
    ASSERT_FALSE(got);
    // rfind with position 0 can match only at the start, so this tests the prefix. Adding plain
    // quotes is enough because no input here holds a character that Quote escapes.
    EXPECT_EQ(got.error().Message().rfind("parse timestamp " + std::string("\"") + in + "\": ", 0), 0u)
        << got.error().Message();
  }
}

TEST(ParseTimestamp, RoundTripsFormattedText) {
  // Whole seconds, since formatting drops any fraction and the comparison would then fail.
  const Time t = at(2031, 7, 15, 18, 0, 1);
  auto back = parseTimestamp(formatTimestamp(t));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
}

TEST(ParseNullableTimestamp, BlankIsAbsentAndTextIsParsedAsStored) {
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t ")}) {
    auto got = parseNullableTimestamp(blank);
    ASSERT_TRUE(got);
    // Two layers: the parse itself succeeds, and the optional inside it is empty.
    EXPECT_FALSE(got->has_value());
  }
  auto present = parseNullableTimestamp(std::string("2025-03-01T09:05:07Z"));
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, at(2025, 3, 1, 9, 5, 7));

  // Not trimmed: surrounding spaces make an otherwise good text fail.
  auto padded = parseNullableTimestamp(std::string(" 2025-03-01T09:05:07Z"));
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().Message().rfind("parse timestamp \" 2025-03-01T09:05:07Z\": ", 0), 0u);
}

}  // namespace
}  // namespace tidewell::base
