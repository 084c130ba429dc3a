/*
 * Turns a Cookie into the text of a Set-Cookie line and parses Cookie lines back into Cookie
 * values. Both directions share the same name and value byte checks, but they treat bad input
 * differently: formatting drops bad value bytes or leaves out a bad attribute, while reading skips
 * the whole pair. SetCookie relies on the empty string that FormatCookie returns for a bad name to
 * add no header. No state is kept between calls.
 */
#include "web/cookies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

#include "web/blanks.h"
#include "web/http_time.h"

namespace tidewell::web {
namespace {

bool isTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return isTokenByte(c); });
}

// Space and comma pass here, and FormatCookie quotes values that hold them. A double quote never
// passes, so the quotes it adds can't be confused with content.
bool valueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }
bool pathByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != ';'; }

template <typename Pred>
std::string keepOnly(std::string_view text, Pred ok) {
  std::string out;
  for (char c : text) {
    if (ok(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// Host names as cookie domains: letters, digits, dashes and dots, at least one
// letter, labels of 1 to 63 bytes, an optional leading dot.
bool isDomainName(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  if (s.front() == '.') s.remove_prefix(1);
  // Starting as if after a dot makes a leading dash fail, and also a second leading dot, as in
  // "..a".
  char last = '.';
  bool letter = false;
  std::size_t label = 0;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      letter = true;
      ++label;
    } else if (c >= '0' && c <= '9') {
      ++label;
    } else if (c == '-') {
      if (last == '.') return false;
      ++label;
    } else if (c == '.') {
      if (last == '.' || last == '-' || label == 0 || label > 63) return false;
      label = 0;
    } else {
      return false;
    }
    last = c;
  }
  return last != '-' && label <= 63 && letter;
}

bool validDomain(std::string_view domain) {
  if (isDomainName(domain)) return true;
  // An IPv4 address is allowed too; an IPv6 one is not. inet_pton would stop at a NUL.
  if (domain.find('\0') != std::string_view::npos) return false;
  in_addr addr{};
  const std::string text(domain);
  return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool validExpires(base::Time t) {
  // floor rounds towards the past also before 1970. Truncating would move 1600-12-31 23:59:59 to
  // 1601-01-01 and let it through.
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(t)};
  return date.year() >= std::chrono::year{1601};
}

}  // namespace

std::string FormatCookie(const Cookie& c) {
  if (!validName(c.Name)) return "";
  std::string out = c.Name;
  out += '=';
  // Filtered before the quoting test, so only bytes that are really sent decide whether quotes are
  // needed.
  const std::string value = keepOnly(c.Value, valueByte);
  if (value.find_first_of(" ,") != std::string::npos) {
    out += '"' + value + '"';
  } else {
    out += value;
  }
  if (!c.Path.empty()) out += "; Path=" + keepOnly(c.Path, pathByte);
  if (!c.Domain.empty() && validDomain(c.Domain)) {
    // A leading dot is allowed but not sent.
    out += "; Domain=";
    out += c.Domain.front() == '.' ? std::string_view(c.Domain).substr(1) : std::string_view(c.Domain);
  }
  if (c.Expires && validExpires(*c.Expires)) out += "; Expires=" + FormatHTTPTime(*c.Expires);
  if (c.MaxAge > 0) {
    out += "; Max-Age=" + std::to_string(c.MaxAge);
  } else if (c.MaxAge < 0) {
    out += "; Max-Age=0";
  }
  if (c.HttpOnly) out += "; HttpOnly";
  if (c.Secure) out += "; Secure";
  switch (c.SameSite) {
    case SameSiteMode::Default:
      break;
    case SameSiteMode::Lax:
      out += "; SameSite=Lax";
      break;
    case SameSiteMode::Strict:
      out += "; SameSite=Strict";
      break;
    case SameSiteMode::None:
      out += "; SameSite=None";
      break;
  }
  return out;
}

void SetCookie(Response& w, const Cookie& cookie) {
  std::string line = FormatCookie(cookie);
  if (!line.empty()) w.Header().Add("Set-Cookie", line);
}

std::vector<Cookie> ReadCookies(const Headers& header, std::string_view filter) {
  std::vector<Cookie> out;
  for (std::string_view line : header.Values("Cookie")) {
    line = TrimBlanks(line);
    while (!line.empty()) {
      const std::size_t semi = line.find(';');
      const std::string_view part = TrimBlanks(line.substr(0, semi));
      // The rest of the line is taken before any continue below, so a skipped pair can't stall the
      // loop.
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      if (part.empty()) continue;
      const std::size_t eq = part.find('=');
      const std::string_view name = TrimBlanks(part.substr(0, eq));
      // A part without '=' is a name with an empty value: "flag" gives {"flag", ""}.
      std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      if (!validName(name) || (!filter.empty() && name != filter)) continue;
      // The size test keeps a lone quote from counting as both ends; it then fails the byte check
      // below. Two quotes become an empty value.
      if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!std::all_of(value.begin(), value.end(), [](char c) { return valueByte(static_cast<unsigned char>(c)); })) {
        continue;
      }
      Cookie c;
      c.Name = std::string(name);
      c.Value = std::string(value);
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace tidewell::web
