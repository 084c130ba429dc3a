/*
 * Parses semantic versions and orders them by precedence. ParseSemVer peels off the build, then
 * the pre-release, and reads what remains as three numbers. CompareSemVer relies on the parser's
 * ban on leading zeros to compare numeric identifiers of any length as text.
 */
#include "feeds/semver.h"

#include <charconv>

namespace tidewell::feeds {
namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A number without a leading zero (other than "0" itself) that fits 64 bits.
bool parseNumber(std::string_view s, std::uint64_t& out) {
  if (!isDigits(s) || (s.size() > 1 && s[0] == '0')) return false;
  // from_chars reports overflow through ec, so a number above 18446744073709551615 is refused, not
  // wrapped.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Keeps empty pieces, so "1..2" gives three and the callers can reject the empty one. The views
// point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

base::Result<SemVer> ParseSemVer(std::string_view text) {
  const auto invalid = [&] {
    return base::Fail("\"" + std::string(text) +
                      "\" is not a semantic version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD])");
  };
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  SemVer v;
  // The build goes first because it may contain dashes: in 1.0.0+a-b the dash starts no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view id : split(build, '.')) {
      if (!isIdentifier(id)) return invalid();
    }
    v.build = build;
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; 1.0.0-x-y has the single identifier x-y.
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      // "01" is refused, but "0" and "0a" are accepted.
      if (!isIdentifier(id) || (isDigits(id) && id.size() > 1 && id[0] == '0')) return invalid();
      v.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !parseNumber(core[0], v.major) || !parseNumber(core[1], v.minor) ||
      !parseNumber(core[2], v.patch)) {
    return invalid();
  }
  return v;
}

// The build takes no part, so 1.0.0+a and 1.0.0+b are equivalent; hence the weak ordering.
std::weak_ordering CompareSemVer(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // true orders above false, so 1.0.0 ranks above 1.0.0-rc, and two plain releases are equal.
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xNum = isDigits(x), yNum = isDigits(y);
    // Comparing sizes first puts 9 below 10, which plain text order would reverse, and cannot
    // overflow.
    if (xNum && yNum) {
      // No leading zeros: the longer number is the larger.
      if (auto c = std::make_pair(x.size(), std::string_view(x)) <=> std::make_pair(y.size(), std::string_view(y));
          c != 0) {
        return c;
      }
    } else if (xNum != yNum) {
      // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-a.
      return xNum ? std::weak_ordering::less : std::weak_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // With a shared prefix the longer list wins: alpha comes before alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace tidewell::feeds
