#include "base/timestamp.h"

#include <cstdio>

#include "base/text.h"

namespace tidewell::base {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Reads exactly n decimal digits at pos; nullopt when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  // Reporting short text as nullopt lets parseFields read all its fields before checking any of
  // them.
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool charAt(std::string_view text, std::size_t pos, char want) { return pos < text.size() && text[pos] == want; }

// Made only when a parse fails: every row read parses its timestamps, and an
// error costs two allocations.
Error syntax() { return Error("not an RFC 3339 timestamp"); }

Result<Time> parseFields(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !charAt(text, 4, '-') || !month || !charAt(text, 7, '-') || !day || !charAt(text, 10, 'T') || !hour ||
      !charAt(text, 13, ':') || !minute || !charAt(text, 16, ':') || !second) {
    return Fail(syntax());
  }
  if (*month < 1 || *month > 12) return Fail("month out of range");
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return Fail("day out of range");
  if (*hour > 23) return Fail("hour out of range");
  if (*minute > 59) return Fail("minute out of range");
  if (*second > 59) return Fail("second out of range");

  std::size_t pos = 19;
  microseconds fraction{0};
  if (charAt(text, pos, '.')) {
    ++pos;
    const std::size_t start = pos;
    long long micros = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (pos - start < 6) micros = micros * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return Fail(syntax());
    for (std::size_t n = pos - start; n < 6; ++n) micros *= 10;
    fraction = microseconds(micros);
  }

  minutes offset{0};
  if (charAt(text, pos, 'Z')) {
    ++pos;
  } else if (charAt(text, pos, '+') || charAt(text, pos, '-')) {
    const bool negative = text[pos] == '-';
    const auto offHour = digits(text, pos + 1, 2);
    const auto offMinute = digits(text, pos + 4, 2);
    if (!offHour || !charAt(text, pos + 3, ':') || !offMinute) return Fail(syntax());
    if (*offHour > 23) return Fail("time zone offset hour out of range");
    if (*offMinute > 59) return Fail("time zone offset minute out of range");
    offset = hours(*offHour) + minutes(*offMinute);
    if (negative) offset = -offset;
    pos += 6;
  } else {
    return Fail(syntax());
  }
  if (pos != text.size()) return Fail(syntax());

  const Time local = std::chrono::sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction;
  return local - offset;
}

}  // namespace

std::string formatTimestamp(Time t) {
  // Floor goes to the earlier second before 1970 too, and flooring to days next keeps whole - day
  // from being negative.
  const auto whole = std::chrono::floor<seconds>(t);
  const auto day = std::chrono::floor<days>(whole);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<seconds> clock{whole - day};
  char buf[40];
  // Zero padding gives 20 characters for years 0 to 9999, so year 7 is written 0007.
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                              static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                              static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                              static_cast<int>(clock.seconds().count()));
  return std::string(buf, static_cast<std::size_t>(n));
}

Result<Time> parseTimestamp(std::string_view text) {
  auto parsed = parseFields(text);
  if (!parsed) return Fail("parse timestamp " + Quote(text), parsed);
  return *parsed;
}

Result<std::optional<Time>> parseNullableTimestamp(const std::optional<std::string>& text) {
  // Trimming serves only this blank test; the text goes on untrimmed, so a padded timestamp fails.
  if (!text || TrimSpace(*text).empty()) return std::optional<Time>();
  auto parsed = parseTimestamp(*text);
  if (!parsed) return Fail(parsed.error());
  return std::optional<Time>(*parsed);
}

}  // namespace tidewell::base
