// Dates in HTTP header fields (Last-Modified, If-Modified-Since, cookie Expires).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tidewell::web {

// t in UTC, whole seconds, as IMF-fixdate: "Mon, 02 Jan 2006 15:04:05 GMT".
[[nodiscard]] std::string FormatHTTPTime(base::Time t);

// Parses the three date forms that HTTP/1.1 recipients accept: IMF-fixdate,
// the obsolete RFC 850 form ("Monday, 02-Jan-06 15:04:05 GMT") and the asctime
// form ("Mon Jan  2 15:04:05 2006"); nullopt when text is none of them.
[[nodiscard]] std::optional<base::Time> ParseHTTPTime(std::string_view text);

}  // namespace tidewell::web
