// The error answers of the client API: its 500 and those of its project and
// release lookups.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// The client API's 500: the JSON error document {"error": message}, its cause
// logged (logServerError).
void apiServerError(const base::Logger& logger, web::Response& w, const web::Request& r, std::string_view message,
                    const base::Error& cause);

// A releaseID route parameter that is not a positive integer: "invalid release
// id". Compare with base::Is.
extern const base::Error errInvalidReleaseID;

// The JSON error answer to r of a failed lookup: 404 "resource not found" for
// ErrNotFound, 400 "invalid release id" for errInvalidReleaseID, 500 with
// fallback otherwise (logged to logger with logServerError). Writes nothing
// without an error.
void writeClientResourceError(web::Response& w, const web::Request& r, const base::Logger& logger,
                              const base::Error* err, std::string_view fallback);

// The JSON error answer to r of a failed project lookup by slug: 404 "project
// not found" for ErrNotFound, 500 "project lookup failed" otherwise (logged).
void writeProjectLookupError(web::Response& w, const web::Request& r, const base::Logger& logger,
                             const base::Error& err);

}  // namespace tidewell::http
