// The error answers of the client API's project and release lookups.
#pragma once

#include <string_view>

#include "base/error.h"
#include "web/response.h"

namespace tidewell::http {

// A releaseID route parameter that is not a positive integer: "invalid release
// id". Compare with base::Is.
extern const base::Error errInvalidReleaseID;

// The JSON error answer of a failed lookup: 404 "resource not found" for
// ErrNotFound, 400 "invalid release id" for errInvalidReleaseID, 500 with
// fallback otherwise. Writes nothing without an error.
void writeClientResourceError(web::Response& w, const base::Error* err, std::string_view fallback);

}  // namespace tidewell::http
