/*
 * Writes JSON answers and formats the timestamps that go into them. A value is encoded completely
 * before the response is touched, so an encoding failure can still become a clean 500 answer.
 * Successful values, documents encoded earlier and error messages all end in the same function,
 * which sets the content type, the status and the body in that order.
 */
#include "http/render/json_response.h"

#include <cstdio>

#include "http/server_error.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

template <class Json>
void write(web::Response& w, const web::Request& r, const base::Logger& logger, int status, const Json& value) {
  auto text = EncodeJSON(value);
  if (!text) {
    logServerError(logger, r, "json encoding failed", text.error());
    web::TextError(w, 500, "json encoding failed");
    return;
  }
  writeEncodedJSON(w, status, std::move(*text));
}

}  // namespace

void writeEncodedJSON(web::Response& w, int status, std::string encoded) {
  // The header has to be set before WriteHeader, which sends or fixes the head of the answer.
  w.Header().SetConstant("Content-Type", "application/json; charset=utf-8");
  w.WriteHeader(status);
  w.WriteString(std::move(encoded));
}

void writeJSONError(web::Response& w, int status, std::string_view message) {
  // Built here rather than through encode(): a lone string member cannot fail.
  std::string text = "{\"error\":";
  AppendJSONString(text, message);
  text += "}\n";
  writeEncodedJSON(w, status, std::move(text));
}

void writeJSON(web::Response& w, const web::Request& r, const base::Logger& logger, int status,
               const nlohmann::ordered_json& value) {
  write(w, r, logger, status, value);
}
void writeJSON(web::Response& w, const web::Request& r, const base::Logger& logger, int status,
               const nlohmann::json& value) {
  write(w, r, logger, status, value);
}

// Splits t into a calendar day and the time within it. Rounding down with floor, not towards zero,
// keeps the time of day non-negative before 1970: one second before the epoch gives
// 1969-12-31T23:59:59Z.
std::string FormatRFC3339(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  // Digits by hand: snprintf parses its format on every call, and this runs for every release listed.
  std::array<char, 40> buf{};
  char* p = buf.data();
  // Writes value at p, padded with zeros to at least width characters; a minus sign counts towards
  // the width. Digits come out lowest first, so they are collected in reversed and copied
  // backwards. Month 3 with width 2 gives "03".
  const auto digits = [&p](long long value, int width) {
    const bool negative = value < 0;
    const auto magnitude = static_cast<unsigned long long>(value);
    // Negating in unsigned arithmetic also works for the smallest long long, whose positive
    // counterpart does not fit the signed type.
    unsigned long long rest = negative ? 0ULL - magnitude : magnitude;
    std::array<char, 20> reversed{};
    int n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    if (negative) *p++ = '-';
    for (int pad = n + (negative ? 1 : 0); pad < width; ++pad) *p++ = '0';
    while (n > 0) *p++ = reversed[--n];
  };
  digits(static_cast<int>(ymd.year()), 4);
  *p++ = '-';
  digits(static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  digits(static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  digits(hms.hours().count(), 2);
  *p++ = ':';
  digits(hms.minutes().count(), 2);
  *p++ = ':';
  digits(hms.seconds().count(), 2);
  // The nine padded digits keep the leading zeros that give the fraction its value: 5,000,000 ns
  // is written as 005000000 and trimmed to .005. Because nanos is not zero, trimming stops at a
  // digit and never leaves a bare point.
  if (const auto nanos = hms.subseconds().count(); nanos != 0) {
    *p++ = '.';
    char* const fraction = p;
    digits(nanos, 9);
    while (p > fraction && p[-1] == '0') --p;
  }
  *p++ = 'Z';
  return {buf.data(), static_cast<std::size_t>(p - buf.data())};
}

}  // namespace tidewell::http
