#include "base/duration.h"

#include <cstdint>
#include <optional>

#include "base/text.h"

namespace tidewell::base {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the most negative duration

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// Micro is written "us", with the micro sign U+00B5 or with the Greek mu U+03BC.
constexpr Unit kUnits[] = {
    {"ns", 1},         {"us", 1'000},        {"\u00B5s", 1'000},    {"\u03BCs", 1'000},
    {"ms", 1'000'000}, {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error invalid(std::string_view text) { return Error("invalid duration " + Quote(text)); }

// Consumes leading digits; nullopt when the number exceeds 2^63.
std::optional<std::uint64_t> leadingInt(std::string_view& s) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > kLimit / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kLimit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Consumes leading fraction digits; digits past 64-bit precision are skipped, not errors.
void leadingFraction(std::string_view& s, std::uint64_t& value, double& scale) {
  std::size_t i = 0;
  bool overflow = false;
  value = 0;
  scale = 1;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (value > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t next = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (next > kLimit) {
      overflow = true;
      continue;
    }
    value = next;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Prepends the fraction of v / 10^prec without trailing zeros (and without the
// point when the fraction is zero); returns the whole part v / 10^prec.
std::uint64_t formatFraction(std::string& out, std::uint64_t v, int prec) {
  bool print = false;
  std::string digits;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void formatInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return Fail(invalid(text));

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return Fail(invalid(text));

    const std::size_t before = s.size();
    const std::optional<std::uint64_t> whole = leadingInt(s);
    if (!whole) return Fail(invalid(text));
    const bool hasWhole = s.size() != before;

    std::uint64_t fraction = 0;
    double scale = 1;
    bool hasFraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t start = s.size();
      leadingFraction(s, fraction, scale);
      hasFraction = s.size() != start;
    }
    if (!hasWhole && !hasFraction) return Fail(invalid(text));

    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return Fail(Error("missing unit in duration " + Quote(text)));
    const std::string_view unitName = s.substr(0, i);
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) unit = &u;
    }
    if (unit == nullptr) return Fail(Error("unknown unit " + Quote(unitName) + " in duration " + Quote(text)));

    if (*whole > kLimit / unit->nanos) return Fail(invalid(text));
    std::uint64_t v = *whole * unit->nanos;
    if (fraction > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit->nanos) / scale));
      if (v > kLimit) return Fail(invalid(text));
    }
    // Checked before adding: two terms of 2^63 would wrap around to 0.
    if (v > kLimit - total) return Fail(invalid(text));
    total += v;
  }
  if (negative) return Duration{static_cast<std::int64_t>(0 - total)};
  if (total > kLimit - 1) return Fail(invalid(text));
  return Duration{static_cast<std::int64_t>(total)};
}

std::string FormatDuration(Duration d) {
  const std::int64_t n = d.count();
  std::uint64_t u = static_cast<std::uint64_t>(n);
  const bool negative = n < 0;
  if (negative) u = 0 - u;

  std::string out;
  if (u < 1'000'000'000) {
    // Below a second the unit shrinks instead: "1.2ms", "500ns".
    int prec = 0;
    if (u == 0) return "0s";
    if (u < 1'000) {
      out = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      out = "\u00B5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = formatFraction(out, u, prec);
    formatInt(out, u);
  } else {
    out = "s";
    u = formatFraction(out, u, 9);
    formatInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      formatInt(out, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        out.insert(0, "h");
        formatInt(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

}  // namespace tidewell::base
