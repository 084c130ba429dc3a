// FormatCookie and ReadCookies: a Set-Cookie line is printable ASCII, carries
// exactly the attributes that were set and its pair reads back as the cookie;
// cookies read from Cookie lines are valid, and formatting them and reading
// them again gives the same list.
#include "web/cookies.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/check.h"
#include "support/input.h"
#include "web/headers.h"
#include "web/http_time.h"

namespace {

using namespace std::chrono;
using tidewell::fuzz::Show;
using tidewell::fuzz::TakeLine;
using tidewell::web::Cookie;
using tidewell::web::FormatCookie;
using tidewell::web::Headers;
using tidewell::web::ReadCookies;
using tidewell::web::SameSiteMode;

// Ranges are spelled out rather than taken from isalnum, so the locale and the sign of char have
// no effect.
bool tokenByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Space and comma pass. A byte from 0x80 up fails whether char is signed (below 0x20) or unsigned
// (above 0x7E).
bool valueByte(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != ';' && c != '\\'; }

bool validName(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!tokenByte(c)) return false;
  }
  return true;
}

// A decimal number, saturated; "-" first for a negative one.
std::int64_t number(std::string_view s) {
  const bool negative = s.starts_with('-');
  std::int64_t n = 0;
  for (const char c : s) {
    // Past INT64_MAX / 20 the value sticks at INT64_MAX / 2, so neither the multiplication nor the
    // negation below can overflow. Bytes that aren't digits are skipped: "1a2" gives 12.
    if (c >= '0' && c <= '9') n = n > INT64_MAX / 20 ? INT64_MAX / 2 : n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// Gives at least one piece, and empty ones are kept: "a;;b" gives "a", "" and "b". The pieces are
// views, so the text behind s must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string describe(const std::vector<Cookie>& cookies) {
  std::string out;
  for (const Cookie& c : cookies) out += Show(c.Name) + "=" + Show(c.Value) + " ";
  return out;
}

// Order and duplicates count; attributes are left out because a Cookie header carries only names
// and values.
bool same(const std::vector<Cookie>& a, const std::vector<Cookie>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].Value != b[i].Value) return false;
  }
  return true;
}

// Walks the line's pieces with one index: the pair first, then Path, Domain, Expires, Max-Age,
// HttpOnly, Secure and SameSite. Each attribute found moves the index on, so a wrong order fails
// as well as a missing one.
void checkFormat(const Cookie& c) {
  const std::string line = FormatCookie(c);
  if (!validName(c.Name)) {
    FUZZ_CHECK(line.empty(), Show(line));
    return;
  }
  for (const char ch : line) FUZZ_CHECK(ch >= 0x20 && ch < 0x7F, "unprintable byte in " + Show(line));
  const std::vector<std::string_view> parts = split(line, ';');

  // The pair alone, as a browser sends it back.
  Headers sent;
  sent.Add("Cookie", parts[0]);
  const std::vector<Cookie> back = ReadCookies(sent);
  std::string value;
  // Bytes that a value can't hold are expected to be dropped, not to void the cookie: a"b;c reads
  // back as abc.
  for (const char ch : c.Value) {
    if (valueByte(ch)) value += ch;
  }
  FUZZ_CHECK(back.size() == 1 && back[0].Name == c.Name && back[0].Value == value,
             Show(line) + " reads back as " + describe(back));

  std::vector<std::string> want;
  // Emptiness is tested before filtering, so a path of ";" alone still calls for a bare "Path=".
  // Quotes and backslashes stay here, unlike in values.
  if (!c.Path.empty()) {
    std::string path;
    for (const char ch : c.Path) {
      if (ch >= 0x20 && ch < 0x7F && ch != ';') path += ch;
    }
    want.push_back("Path=" + path);
  }
  std::size_t at = 1;
  // Only peeks: the caller moves the index once it has checked the piece.
  auto next = [&](std::string_view name) {
    return at < parts.size() && parts[at].starts_with(" " + std::string(name));
  };
  for (const std::string& attribute : want) {
    FUZZ_CHECK(at < parts.size() && parts[at] == " " + attribute, Show(line) + " lacks " + Show(attribute));
    ++at;
  }
  // A missing Domain is accepted whatever was set. One that is present must be the set domain,
  // with or without its leading dot: ".a.com" may be written as "a.com". The 8 skips " Domain="
  // with its space.
  if (next("Domain=")) {
    const std::string_view domain = parts[at].substr(8);
    FUZZ_CHECK(!domain.empty() && (c.Domain == domain || c.Domain == "." + std::string(domain)), Show(line));
    for (const char ch : domain) {
      FUZZ_CHECK(
          (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.',
          Show(line));
    }
    ++at;
  }
  // An earlier year expects no Expires; if one were written, the index would stay on it and the
  // checks after this would fail.
  if (c.Expires && year_month_day(floor<days>(*c.Expires)).year() >= year(1601)) {
    FUZZ_CHECK(next("Expires="), Show(line));
    const auto when = tidewell::web::ParseHTTPTime(parts[at].substr(9));
    // The header holds whole seconds, so the fraction is floored, which also rounds down before
    // 1970: -0.5 s becomes -1 s.
    FUZZ_CHECK(when && *when == floor<seconds>(*c.Expires), Show(line));
    ++at;
  }
  want.clear();
  // Zero means no attribute, and a negative age is written as zero: -5 gives "Max-Age=0".
  if (c.MaxAge != 0) want.push_back("Max-Age=" + std::to_string(c.MaxAge > 0 ? c.MaxAge : 0));
  if (c.HttpOnly) want.push_back("HttpOnly");
  if (c.Secure) want.push_back("Secure");
  if (c.SameSite == SameSiteMode::Lax) want.push_back("SameSite=Lax");
  if (c.SameSite == SameSiteMode::Strict) want.push_back("SameSite=Strict");
  if (c.SameSite == SameSiteMode::None) want.push_back("SameSite=None");
  for (const std::string& attribute : want) {
    FUZZ_CHECK(at < parts.size() && parts[at] == " " + attribute, Show(line) + " lacks " + Show(attribute));
    ++at;
  }
  // Catches anything left over, such as an attribute nobody set or one written twice.
  FUZZ_CHECK(at == parts.size(), Show(line) + " has more attributes than set");
}

void checkRead(const Headers& header) {
  const std::vector<Cookie> cookies = ReadCookies(header);
  for (const Cookie& c : cookies) {
    FUZZ_CHECK(validName(c.Name), Show(c.Name));
    for (const char ch : c.Value) FUZZ_CHECK(valueByte(ch), Show(c.Value));
  }
  // Looking up one name must give all its cookies, duplicates included, in the order of the full
  // list. The last cookie's name is sure to have a match.
  if (!cookies.empty()) {
    std::vector<Cookie> named;
    for (const Cookie& c : cookies) {
      if (c.Name == cookies.back().Name) named.push_back(c);
    }
    FUZZ_CHECK(same(ReadCookies(header, cookies.back().Name), named), describe(named));
  }
  std::string again;
  for (const Cookie& c : cookies) {
    if (!again.empty()) again += "; ";
    // With no attributes set, FormatCookie gives just the pair, so the joined text has the shape
    // of a Cookie header.
    again += FormatCookie(Cookie{.Name = c.Name, .Value = c.Value});
  }
  Headers written;
  written.Add("Cookie", again);
  const std::vector<Cookie> reread = ReadCookies(written);
  FUZZ_CHECK(same(cookies, reread), describe(cookies) + "written as " + Show(again) + " reads as " + describe(reread));
}

}  // namespace

// Input lines: name, value, path, domain, Expires in Unix seconds ("" for
// none), Max-Age, flags ('h' HttpOnly, 's' Secure, 'l', 't' or 'n' for
// SameSite); every further line is a Cookie header line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each TakeLine moves input past the line it returns, so the order of these calls is the input
  // format; changing it gives saved inputs another meaning.
  std::string_view input = tidewell::fuzz::AsText(data, size);
  Cookie c;
  c.Name = std::string(TakeLine(input));
  c.Value = std::string(TakeLine(input));
  c.Path = std::string(TakeLine(input));
  c.Domain = std::string(TakeLine(input));
  if (const std::string_view expires = TakeLine(input); !expires.empty()) {
    // Years 1 to 9999, as the points in time that the server sets.
    constexpr std::int64_t kFirst = -62135596800;
    constexpr std::int64_t kSpan = 253402300800 - kFirst;
    // The remainder of a negative number is negative, so the span is added and reduced again to
    // land in 0 to kSpan - 1. "0" gives the first second of year 1, "-1" the last second of 9999.
    const std::int64_t secs = kFirst + ((number(expires) % kSpan) + kSpan) % kSpan;
    c.Expires = tidewell::base::Time{} + seconds(secs) + microseconds(number(expires) % 1000000);
  }
  // The number may be far wider than an int; clamping keeps its sign and size where a bare cast
  // would wrap.
  c.MaxAge = static_cast<int>(std::clamp<std::int64_t>(number(TakeLine(input)), INT32_MIN, INT32_MAX));
  // Later letters override earlier ones for SameSite, so "lt" ends as Strict; unknown letters are
  // ignored.
  for (const char flag : TakeLine(input)) {
    if (flag == 'h') c.HttpOnly = true;
    if (flag == 's') c.Secure = true;
    if (flag == 'l') c.SameSite = SameSiteMode::Lax;
    if (flag == 't') c.SameSite = SameSiteMode::Strict;
    if (flag == 'n') c.SameSite = SameSiteMode::None;
  }
  checkFormat(c);

  Headers header;
  while (!input.empty()) header.Add("Cookie", TakeLine(input));
  checkRead(header);
  return 0;
}
