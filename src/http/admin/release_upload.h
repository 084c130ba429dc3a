// Helpers of the release upload form.
#pragma once

#include "base/error.h"

namespace tidewell::http {

// True when err is, or wraps, the body limit's "request body too large".
[[nodiscard]] bool isMaxBytesError(const base::Error& err);

}  // namespace tidewell::http
