/*
 * Turns each Set-Cookie line into a change to a name-to-value map, and that map back into one
 * Cookie header; attributes are not kept.
 */
#include "support/cookie_jar.h"

namespace tidewell::testing {

void CookieJar::Take(const web::Response& w) {
  for (std::string_view line : w.Header().Values("Set-Cookie")) {
    const std::string_view pair = line.substr(0, line.find(';'));
    // Only the first equals sign splits, so "a=b=c; Path=/" stores "b=c" under a.
    const std::size_t eq = pair.find('=');
    const std::string name(pair.substr(0, eq));
    if (line.find("Max-Age=0") != std::string_view::npos) {
      cookies.erase(name);
    } else {
      cookies[name] = std::string(pair.substr(eq + 1));
    }
  }
}

std::string CookieJar::Header() const {
  std::string out;
  for (const auto& [name, value] : cookies) out += (out.empty() ? "" : "; ") + name + "=" + value;
  return out;
}

}  // namespace tidewell::testing
