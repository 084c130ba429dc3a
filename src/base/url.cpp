#include "base/url.h"

#include "base/codec.h"
#include "base/text.h"

namespace tidewell::base {
namespace {

enum class Part { Host, Zone, UserPassword, Path, Fragment };

unsigned hexValue(char c) { return static_cast<unsigned>(HexDigitValue(c)); }

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True for an ASCII byte that may not appear as itself in a host name. Beside
// the reg-name characters, ':' and '[' ']' belong to the port and IPv6 forms.
bool notInHost(unsigned char c) {
  static constexpr std::string_view kAllowed = "!$&'()*+,;=:[]<>\"-_.~";
  return !isAlnum(c) && kAllowed.find(static_cast<char>(c)) == std::string_view::npos;
}

Error escapeError(std::string_view s, std::size_t i) { return Error("invalid URL escape " + Quote(s.substr(i, 3))); }

// Checks and decodes the '%' escapes of one part. A host may escape only
// non-ASCII bytes (and "%25" before an IPv6 zone); a zone may escape only
// what a host could hold as itself.
Result<std::string> unescape(std::string_view s, Part part) {
  const bool hostLike = part == Part::Host || part == Part::Zone;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (!IsPercentEscape(s, i)) return Fail(escapeError(s, i));
      const std::string_view escape = s.substr(i, 3);
      if (part == Part::Host && hexValue(s[i + 1]) < 8 && escape != "%25") return Fail(escapeError(s, i));
      if (part == Part::Zone) {
        const unsigned v = (hexValue(s[i + 1]) << 4) | hexValue(s[i + 2]);
        if (escape != "%25" && v != ' ' && (v >= 0x80 || notInHost(static_cast<unsigned char>(v)))) {
          return Fail(escapeError(s, i));
        }
      }
      i += 3;
      continue;
    }
    if (hostLike && c < 0x80 && notInHost(c)) {
      return Fail(Error("invalid character " + Quote(s.substr(i, 1)) + " in host name"));
    }
    ++i;
  }
  return PercentDecode(s);
}

// A leading "scheme:" where the scheme is a letter followed by letters,
// digits, '+', '-' or '.'; anything else leaves the whole text as the rest.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view(), raw};
}

// An empty port, or ':' followed by digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  for (const char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Error invalidPort(std::string_view port) { return Error("invalid port " + Quote(port) + " after host"); }

// host[:port], or [IPv6 literal][:port] with an optional "%25"-escaped zone.
Result<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    const std::string_view port = host.substr(close + 1);
    if (!validOptionalPort(port)) return Fail(invalidPort(port));
    if (const std::size_t zone = host.substr(0, close).find("%25"); zone != std::string_view::npos) {
      auto address = unescape(host.substr(0, zone), Part::Host);
      if (!address) return Fail(address.error());
      auto zoneId = unescape(host.substr(zone, close - zone), Part::Zone);
      if (!zoneId) return Fail(zoneId.error());
      auto tail = unescape(host.substr(close), Part::Host);
      if (!tail) return Fail(tail.error());
      return *address + *zoneId + *tail;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!validOptionalPort(port)) return Fail(invalidPort(port));
  }
  return unescape(host, Part::Host);
}

bool validUserinfo(std::string_view s) {
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  for (const char c : s) {
    if (!isAlnum(static_cast<unsigned char>(c)) && kAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// [userinfo@]host[:port]; the last '@' ends the user information.
Result<void> parseAuthority(std::string_view authority, URL& url) {
  const std::size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  url.Host = std::move(*host);
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return Fail("invalid userinfo");
  const std::size_t colon = userinfo.find(':');
  auto username = unescape(userinfo.substr(0, colon), Part::UserPassword);
  if (!username) return Fail(username.error());
  url.Username = std::move(*username);
  if (colon != std::string_view::npos) {
    auto password = unescape(userinfo.substr(colon + 1), Part::UserPassword);
    if (!password) return Fail(password.error());
    url.Password = std::move(*password);
  }
  return {};
}

// Everything before the fragment.
Result<URL> parseReference(std::string_view raw) {
  URL url;
  if (raw == "*") {
    url.Path = "*";
    return url;
  }
  auto split = splitScheme(raw);
  if (!split) return Fail(split.error());
  url.Scheme = AsciiLower(split->first);
  std::string_view rest = split->second;

  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.RawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    if (!url.Scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986 section 3).
      url.Opaque = std::string(rest);
      return url;
    }
    // A relative reference whose first segment has a colon would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  if ((!url.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto parsed = parseAuthority(authority, url); !parsed) return Fail(parsed.error());
  }

  auto path = unescape(rest, Part::Path);
  if (!path) return Fail(path.error());
  url.Path = std::move(*path);
  return url;
}

bool hasControlByte(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

Error parseError(std::string_view raw, const Error& cause) { return Wrap("parse " + Quote(raw), cause); }

}  // namespace

Result<URL> ParseURL(std::string_view rawURL) {
  // Control bytes are refused in the fragment as well: the text may end up in headers or pages.
  if (hasControlByte(rawURL)) return Fail(parseError(rawURL, Error("invalid control character in URL")));
  const std::size_t hash = rawURL.find('#');
  const std::string_view reference = rawURL.substr(0, hash);
  auto url = parseReference(reference);
  if (!url) return Fail(parseError(reference, url.error()));
  if (hash != std::string_view::npos) {
    auto fragment = unescape(rawURL.substr(hash + 1), Part::Fragment);
    if (!fragment) return Fail(parseError(rawURL, fragment.error()));
    url->Fragment = std::move(*fragment);
  }
  return url;
}

}  // namespace tidewell::base
