// Escaping of slash-separated URL paths (lexical clean-up is base::CleanPath).
#pragma once

#include <string>
#include <string_view>

namespace tidewell::web {

// path as the path of a relative URL reference: bytes outside the unreserved
// and path-safe reserved set (and '?') percent-encoded; a first segment that
// holds a colon gets a "./" prefix so that it does not read as a scheme.
[[nodiscard]] std::string EscapePath(std::string_view path);

}  // namespace tidewell::web
