// Percent-decoding of URL paths and queries, and query-string parsing.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "web/request.h"

namespace tidewell::web {

// Decodes %XX escapes of a path; '+' stays '+'. A '%' not followed by two hex
// digits is an error: invalid URL escape "%zz".
[[nodiscard]] base::Result<std::string> PathUnescape(std::string_view text);

// Decodes a query component: %XX escapes, and '+' as a space.
[[nodiscard]] base::Result<std::string> QueryUnescape(std::string_view text);

// Adds the pairs of an URL-encoded text ("a=1&b=x+y") to values, keeping their
// order. Every well-formed pair is added; the result is the first error (a bad
// escape, or a ';' separator, which is refused).
[[nodiscard]] base::Result<void> ParseQuery(std::string_view text, FormValues& values);

}  // namespace tidewell::web
