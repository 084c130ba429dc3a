// Positive numeric identifiers from route parameters ({projectID}).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "web/request.h"

namespace tidewell::http {

// The parameter name of the matched route as a positive 64-bit integer.
// Errors: "<name> is required" when blank, "invalid <name>" otherwise.
[[nodiscard]] base::Result<std::int64_t> routeID(const web::Request& r, std::string_view name);

}  // namespace tidewell::http
