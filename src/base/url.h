// URL references read with the generic URI rules (RFC 3986): scheme, authority,
// path, query and fragment, with the escapes checked and decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tidewell::base {

struct URL {
  std::string Scheme{};                   // lower-cased; empty for a relative reference
  std::string Opaque{};                   // what follows "scheme:" when it is not a path ("mailto:x" gives "x")
  std::optional<std::string> Username{};  // set when the authority has user information
  std::optional<std::string> Password{};  // set when the user information has a ':'
  std::string Host{};                     // "host" or "host:port", decoded; "[::1]:80" for IPv6
  std::string Path{};                     // decoded
  std::string RawQuery{};                 // without the '?', not decoded
  std::string Fragment{};                 // without the '#', decoded
};

// Splits and checks rawURL. A "host:port" text without "//" reads as scheme
// "host" with an opaque part. Fails with `parse "<rawURL>": <cause>` for a
// control character, a missing scheme before ':', a relative reference whose
// first path segment has a ':', an IPv6 host without its ']', a port that is
// not all digits, a character not allowed in a host name, invalid user
// information, or a malformed or (in the host) needless '%' escape.
[[nodiscard]] Result<URL> ParseURL(std::string_view rawURL);

}  // namespace tidewell::base
