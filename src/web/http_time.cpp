/*
 * Turns a time into an HTTP date and reads three date forms back. Each parser runs a Scanner over
 * the whole text: steps consume matching characters from the front, and a failed step makes the
 * later ones fail too, so a parser checks just once, with AtEnd(), before it uses the numbers.
 * makeTime() then rejects fields that make no real date or time. ParseHTTPTime() tries the forms
 * in turn and returns the first that fits.
 */
#include "web/http_time.h"

#include <array>
#include <cstdio>

#include "base/text.h"

namespace tidewell::web {
namespace {

using namespace std::chrono;

// Sunday comes first because FormatHTTPTime() indexes this with weekday::c_encoding(), where
// Sunday is 0.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text being parsed; every step fails once one has failed.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && text_.empty(); }

  void Literal(std::string_view lit) {
    if (ok_ && text_.starts_with(lit)) {
      text_.remove_prefix(lit.size());
    } else {
      ok_ = false;
    }
  }

  // exactly n digits, or between min and max digits
  int Number(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int value = 0;
    while (ok_ && n < max && n < text_.size() && text_[n] >= '0' && text_[n] <= '9') {
      value = value * 10 + (text_[n] - '0');
      ++n;
    }
    // Number(2, 2) on "1 Nov" finds one digit and fails; the value returned then is not to be
    // used.
    if (n < min) ok_ = false;
    if (ok_) text_.remove_prefix(n);
    return value;
  }

  // The index of the name in names that text starts with, ignoring case.
  template <std::size_t N>
  int Name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (text_.size() >= names[i].size() && base::EqualFold(text_.substr(0, names[i].size()), names[i])) {
        text_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    // The 0 returned after a failure looks like a valid index, so callers must check the scanner's
    // state.
    ok_ = false;
    return 0;
  }

  // A zone abbreviation such as GMT; every one counts as UTC.
  void Zone() {
    std::size_t n = 0;
    while (n < text_.size() && text_[n] >= 'A' && text_[n] <= 'Z') ++n;
    if (n < 3 || n > 5) ok_ = false;
    if (ok_) text_.remove_prefix(n);
  }

  void Clock(int& h, int& m, int& s) {
    h = Number(1, 2);
    Literal(":");
    m = Number(2, 2);
    Literal(":");
    s = Number(2, 2);
  }

  void SkipSpace() {
    // The asctime form pads a one-digit day: in "Nov  6" the first blank is taken as a literal and
    // the second here.
    if (ok_ && !text_.empty() && text_.front() == ' ') text_.remove_prefix(1);
  }

 private:
  std::string_view text_;
  bool ok_ = true;
};

std::optional<base::Time> makeTime(int y, int mon, int d, int h, int m, int s) {
  const year_month_day date{year{y}, month{static_cast<unsigned>(mon)}, day{static_cast<unsigned>(d)}};
  // date.ok() turns down days such as 31 Feb, and a seconds value of 60 is refused as well. The
  // fields cannot be negative, as Number() reads digits alone.
  if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return time_point_cast<microseconds>(sys_days{date} + hours{h} + minutes{m} + seconds{s});
}

std::optional<base::Time> parseIMF(std::string_view text) {
  Scanner sc(text);
  int d = 0, y = 0, h = 0, m = 0, s = 0;
  sc.Name(kShortDays);
  sc.Literal(", ");
  d = sc.Number(2, 2);
  sc.Literal(" ");
  // Name() counts from 0 and month from 1: "Nov" is index 10 and month 11.
  const int mon = sc.Name(kMonths) + 1;
  sc.Literal(" ");
  y = sc.Number(4, 4);
  sc.Literal(" ");
  sc.Clock(h, m, s);
  sc.Literal(" GMT");
  if (!sc.AtEnd()) return std::nullopt;
  return makeTime(y, mon, d, h, m, s);
}

std::optional<base::Time> parseRFC850(std::string_view text) {
  Scanner sc(text);
  int d = 0, y = 0, h = 0, m = 0, s = 0;
  sc.Name(kLongDays);
  sc.Literal(", ");
  d = sc.Number(2, 2);
  sc.Literal("-");
  const int mon = sc.Name(kMonths) + 1;
  sc.Literal("-");
  y = sc.Number(2, 2);
  sc.Literal(" ");
  sc.Clock(h, m, s);
  sc.Literal(" ");
  sc.Zone();
  if (!sc.AtEnd()) return std::nullopt;
  // 94 becomes 1994 and 09 becomes 2009; the turn lies between 68, which is 2068, and 69, which is
  // 1969.
  y += y >= 69 ? 1900 : 2000;
  return makeTime(y, mon, d, h, m, s);
}

std::optional<base::Time> parseAsctime(std::string_view text) {
  Scanner sc(text);
  int d = 0, y = 0, h = 0, m = 0, s = 0;
  sc.Name(kShortDays);
  sc.Literal(" ");
  const int mon = sc.Name(kMonths) + 1;
  sc.Literal(" ");
  sc.SkipSpace();
  d = sc.Number(1, 2);
  sc.Literal(" ");
  sc.Clock(h, m, s);
  sc.Literal(" ");
  y = sc.Number(4, 4);
  if (!sc.AtEnd()) return std::nullopt;
  return makeTime(y, mon, d, h, m, s);
}

}  // namespace

std::string FormatHTTPTime(base::Time t) {
  // floor rounds towards the past before 1970 too, so the time of day below is never negative.
  const auto secs = floor<seconds>(t);
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day date{days};
  const hh_mm_ss clock{secs - days};
  const weekday wd{days};
  char buf[40];
  // data() can serve %s because the table entries are views of whole string literals, which end in
  // a null character.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kShortDays[wd.c_encoding()].data(),
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1].data(),
                static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return buf;
}

std::optional<base::Time> ParseHTTPTime(std::string_view text) {
  if (auto t = parseIMF(text)) return t;
  if (auto t = parseRFC850(text)) return t;
  return parseAsctime(text);
}

}  // namespace tidewell::web
