// Reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace tidewell::web {

// The standard reason phrase of code ("Not Found"), or "" for a code without one.
[[nodiscard]] std::string_view StatusText(int code);

}  // namespace tidewell::web
