// Slash-separated URL paths: lexical clean-up and escaping.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::web {

// The shortest path equivalent to path by purely lexical processing: repeated
// slashes become one, "." elements go, ".." removes the element before it (and
// is dropped at the root of a rooted path), the trailing slash goes. "" is ".".
[[nodiscard]] std::string CleanPath(std::string_view path);

// path as the path of a relative URL reference: bytes outside the unreserved
// and path-safe reserved set (and '?') percent-encoded; a first segment that
// holds a colon gets a "./" prefix so that it does not read as a scheme.
[[nodiscard]] std::string EscapePath(std::string_view path);

}  // namespace tidewell::web
