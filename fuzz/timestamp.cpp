// parseTimestamp and formatTimestamp: a parsed point formats to the fixed
// 20-character UTC form, which reads back to the same second; the UTC form
// itself round-trips byte for byte.
#include "base/timestamp.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/check.h"
#include "support/input.h"

namespace {

using namespace std::chrono;
using tidewell::base::formatTimestamp;
using tidewell::base::parseTimestamp;
using tidewell::base::Time;
using tidewell::fuzz::Show;

bool canonical(std::string_view s) {
  if (s.size() != 20) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return false;
        break;
      case 10:
        if (c != 'T') return false;
        break;
      case 13:
      case 16:
        if (c != ':') return false;
        break;
      case 19:
        if (c != 'Z') return false;
        break;
      default:
        if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

void checkFormat(Time t) {
  const std::string text = formatTimestamp(t);
  FUZZ_CHECK(canonical(text), Show(text));
  auto back = parseTimestamp(text);
  FUZZ_CHECK(back.has_value(), Show(text) + ": " + back.error().Message());
  FUZZ_CHECK(*back == floor<seconds>(t), Show(text));
  FUZZ_CHECK(formatTimestamp(*back) == text, Show(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tidewell::fuzz::AsText(data, size);
  if (auto parsed = parseTimestamp(text)) {
    // Offsets move the point by at most a day, so it stays in years 0 to 10000.
    if (*parsed >= sys_days(year(0) / 1 / 1) && *parsed < sys_days(year(10000) / 1 / 1)) checkFormat(*parsed);
    if (canonical(text)) FUZZ_CHECK(formatTimestamp(*parsed) == text, Show(text));
    if (text.ends_with('Z') && text.size() > 20) {
      // A fraction: below one second, and only its first six digits count.
      const auto fraction = *parsed - floor<seconds>(*parsed);
      FUZZ_CHECK(fraction >= microseconds(0) && fraction < seconds(1), Show(text));
      std::string micros(text.substr(20, std::min<std::size_t>(6, text.size() - 21)));
      micros.resize(6, '0');
      FUZZ_CHECK(fraction.count() == std::stoll(micros), Show(text));
    }
  } else {
    FUZZ_CHECK(parsed.error().Message().starts_with("parse timestamp "), parsed.error().Message());
  }

  // Any second of years 0 to 9999.
  if (size >= 8) {
    std::uint64_t n = 0;
    std::memcpy(&n, data, sizeof n);
    const auto first = sys_days(year(0) / 1 / 1);
    const auto span = sys_days(year(10000) / 1 / 1) - first;
    const auto t =
        first +
        seconds(static_cast<std::int64_t>(n % static_cast<std::uint64_t>(duration_cast<seconds>(span).count())));
    checkFormat(time_point_cast<microseconds>(t));
  }
  return 0;
}
