// The cookies of the admin interface, and its double-submit CSRF token: the
// rules for which requests must send it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/service.h"
#include "base/crypto.h"
#include "base/error.h"
#include "config/config.h"
#include "http/upload_limits.h"
#include "web/cookies.h"

namespace tidewell::http {

// Body limit of a multipart request without a live session.
inline constexpr std::int64_t kAnonymousMultipartBytes = 1 << 20;

// Every method but exactly GET, HEAD, TRACE and OPTIONS.
[[nodiscard]] bool requiresCSRFProtection(std::string_view method);

// The request value that carries the token adminCSRF expects for the request.
struct csrfTokenContextKey {
  std::string Token;
};

// A cookie value is usable as the token when, trimmed, it has at least 32 characters.
[[nodiscard]] bool validCSRFCookieToken(std::string_view value);

// 32 random bytes as URL-safe base64 without padding. Error: "generate csrf token: %w".
[[nodiscard]] base::Result<std::string> generateCSRFToken(base::RandomSource& random);

// cookie as the admin tree sends every cookie: path /admin, HttpOnly, with sameSite.
[[nodiscard]] web::Cookie adminCookie(const auth::Cookie& cookie, web::SameSiteMode sameSite);

// The session cookie of the auth service, SameSite Lax.
[[nodiscard]] web::Cookie sessionCookie(const auth::Cookie& cookie);

// The CSRF cookie: path /admin, HttpOnly, SameSite Strict, Secure with
// SecureCookies, for the browser session only.
[[nodiscard]] web::Cookie csrfCookie(const config::Config& cfg, std::string token);
// The cookie that deletes it.
[[nodiscard]] web::Cookie clearCSRFCookie(const config::Config& cfg);

}  // namespace tidewell::http
