// The standard reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace tidewell::web {

// The reason phrase of status ("See Other" for 303); "" for a code without one.
[[nodiscard]] std::string_view StatusText(int status);

}  // namespace tidewell::web
