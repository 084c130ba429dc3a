// Response-header policies: the security headers every answer carries, and the
// cache and robots policies of the admin and client API trees.
#pragma once

#include <string_view>

#include "config/config.h"
#include "web/handler.h"

namespace tidewell::http {

// Sets the browser security headers (replacing earlier values); HSTS only when
// the public base URL is https.
[[nodiscard]] web::Middleware securityHeaders(const config::Config& cfg);

// No-store, private caching: Cache-Control, Pragma and Expires.
void applyNoStoreHeaders(web::Response& w);

// Adds value as a further Vary line unless a Vary element already names it (any case).
void addVaryHeader(web::Response& w, std::string_view value);

// The whole /admin tree: no-store, Vary Cookie, no robots.
[[nodiscard]] web::Handler adminResponseHeaders(web::Handler next);
// The whole /api/v1 tree: no robots.
[[nodiscard]] web::Handler apiResponseHeaders(web::Handler next);
// The key-protected API routes: no-store, Vary Authorization, no robots.
[[nodiscard]] web::Handler protectedAPIResponseHeaders(web::Handler next);

}  // namespace tidewell::http
