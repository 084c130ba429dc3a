// ParseDuration and FormatDuration: formatting reads back to the same value and
// is a fixed point; inputs without a fraction match an exact 128-bit sum.
#include "base/duration.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "support/check.h"
#include "support/input.h"

namespace {

using tidewell::base::Duration;
using tidewell::base::FormatDuration;
using tidewell::base::ParseDuration;
using tidewell::fuzz::Show;

void checkFormat(Duration d) {
  const std::string text = FormatDuration(d);
  auto back = ParseDuration(text);
  FUZZ_CHECK(back.has_value(), Show(text) + " does not parse: " + back.error().Message());
  FUZZ_CHECK(*back == d,
             Show(text) + " reads back as " + std::to_string(back->count()) + ", not " + std::to_string(d.count()));
  FUZZ_CHECK(FormatDuration(*back) == text, Show(text));
}

__extension__ using Int128 = __int128;

constexpr Int128 kMax = Int128{1} << 63;

// The value of a duration without any '.', summed exactly; nullopt when the
// text is not one, or when it does not fit in signed 64-bit nanoseconds.
std::optional<std::int64_t> exactValue(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  static const struct {
    std::string_view name;
    std::int64_t nanos;
  } units[] = {{"ns", 1},         {"us", 1000},         {"\u00B5s", 1000},     {"\u03BCs", 1000},
               {"ms", 1'000'000}, {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000}};
  Int128 total = 0;
  while (!s.empty()) {
    Int128 number = 0;
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      number = std::min<Int128>(number * 10 + (s[i] - '0'), kMax * 4);
    }
    if (i == 0) return std::nullopt;
    s.remove_prefix(i);
    std::size_t u = 0;
    while (u < s.size() && !(s[u] >= '0' && s[u] <= '9')) ++u;
    const std::string_view name = s.substr(0, u);
    s.remove_prefix(u);
    std::int64_t nanos = 0;
    for (const auto& unit : units) {
      if (unit.name == name) nanos = unit.nanos;
    }
    if (nanos == 0) return std::nullopt;
    total = std::min<Int128>(total + number * nanos, kMax * 4);
  }
  if (negative ? total > kMax : total > kMax - 1) return std::nullopt;
  return static_cast<std::int64_t>(negative ? -total : total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tidewell::fuzz::AsText(data, size);
  auto parsed = ParseDuration(text);
  if (parsed) {
    checkFormat(*parsed);
    if (text.starts_with('-'))
      FUZZ_CHECK(parsed->count() <= 0, Show(text));
    else
      FUZZ_CHECK(parsed->count() >= 0, Show(text));
  }
  if (text.find('.') == std::string_view::npos) {
    const std::optional<std::int64_t> want = exactValue(text);
    FUZZ_CHECK(parsed.has_value() == want.has_value(),
               Show(text) + (parsed ? " parses" : " fails: " + parsed.error().Message()));
    if (want) FUZZ_CHECK(parsed->count() == *want, Show(text) + " gives " + std::to_string(parsed->count()));
  }

  // Any 64-bit count of nanoseconds formats to text that reads back.
  if (size >= 8) {
    std::int64_t n = 0;
    std::memcpy(&n, data, sizeof n);
    checkFormat(Duration{n});
  }
  return 0;
}
