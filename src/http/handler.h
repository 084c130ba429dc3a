// The record that every HTTP handler and access middleware is a method of:
// one per process, built by NewRouter and read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apikeys/permission.h"
#include "apikeys/service.h"
#include "auth/service.h"
#include "base/clock.h"
#include "base/log.h"
#include "config/config.h"
#include "db/store.h"
#include "http/page_data.h"
#include "http/rate_limit.h"
#include "releases/service.h"
#include "http/render.h"
#include "web/handler.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// A release a key may see, with its project.
struct accessibleRelease {
  db::Project Project;
  db::Release Release;
};

struct handler {
  config::Config config;
  db::Store store;
  const base::Logger& logger;
  Renderer renderer;
  auth::Service auth;
  // Absent only in tests of the parts that do not need it; the client API
  // answers 503 without a key service.
  std::optional<apikeys::Service> apiKeys;
  std::optional<releases::Service> releases;
  // The API index never changes, so it is encoded once at start.
  std::string apiIndexJSON;
  // The tables are shared mutable state behind their own locks.
  std::shared_ptr<rateLimitStore> loginRateLimiter;
  std::shared_ptr<rateLimitStore> clientRateLimiter;
  // What the rate limiters take as now.
  std::shared_ptr<const base::Clock> rateLimitClock = std::make_shared<base::SystemClock>();

  // GET /healthz: the database probe as a JSON document, 200 or 503.
  void health(web::Response& w, web::Request& r) const;
  // GET /: the home page.
  void home(web::Response& w, web::Request& r) const;
  // GET /api/v1: what the client API offers.
  void apiIndex(web::Response& w, web::Request& r) const;

  // Middleware charging table per request under key (clientIP when empty):
  // an allowed request goes on to the next handler, a refused one is answered
  // by reject with the delay until it may retry.
  [[nodiscard]] web::Middleware rateLimit(std::shared_ptr<rateLimitStore> table, rateLimitKeyFunc key,
                                          rateLimitRejectFunc reject) const;
  // The sign-in post's limit per client address: 429 "too many login attempts"
  // as plain text with Retry-After.
  [[nodiscard]] web::Handler loginRateLimit(web::Handler next) const;
  // The key-protected API's limit per client address: 429 with the JSON
  // {"error":"rate limit exceeded"} and Retry-After.
  [[nodiscard]] web::Handler clientAPIRateLimit(web::Handler next) const;

  // Whole /admin tree: makes sure the browser holds a CSRF cookie (issuing one
  // when it has none usable) and refuses an unsafe method whose submitted token
  // differs from it with 403 "csrf validation failed". A multipart body is
  // parsed here, under the upload limit when the session cookie names a live
  // session and under 1 MiB otherwise; the parsed form stays with the request.
  [[nodiscard]] web::Handler adminCSRF(web::Handler next) const;
  // The token that forms of this request must carry: the one adminCSRF
  // expects, else a usable CSRF cookie, else "".
  [[nodiscard]] std::string csrfToken(const web::Request& r) const;
  // Sets a CSRF cookie with a new token and returns the token.
  [[nodiscard]] base::Result<std::string> issueCSRFCookie(web::Response& w) const;

  // Puts the session of the session cookie into the request, or redirects
  // (303) to the sign-in page with the request URI as next, deleting a dead
  // session cookie. A lookup failure is 500 "session lookup failed".
  [[nodiscard]] web::Handler requireAuthenticatedSession(web::Handler next) const;
  // 401 "authentication required" without a session in the request, 403
  // "forbidden" when its role is below requiredRole.
  [[nodiscard]] web::Middleware requireRole(db::UserRole requiredRole) const;

  // GET /admin/login: the sign-in page, or a redirect when already signed in.
  void adminLoginForm(web::Response& w, web::Request& r) const;
  // POST /admin/login: checks the credentials, sets the session cookie and a
  // new CSRF cookie and redirects to the safe next path; 401 page otherwise.
  void adminLogin(web::Response& w, web::Request& r) const;
  // POST /admin/logout: ends the session, deletes both cookies, redirects to the sign-in page.
  void adminLogout(web::Response& w, web::Request& r) const;

  // Redirects a browser with a live session to the safe "next" query path.
  // True when it answered; a dead session cookie is deleted (false). Errors:
  // the session lookup's.
  [[nodiscard]] base::Result<bool> redirectAuthenticatedAdmin(web::Response& w, web::Request& r) const;
  // The sign-in page with status, the email to show, the next path and an error message.
  void renderLoginPage(web::Response& w, const web::Request& r, int status, std::string email, std::string next,
                       std::string error) const;

  // Key-protected client API. Puts the key of the bearer Authorization header
  // into the request (apikeys::NewContext). 503 without a key service; 401 with
  // the challenge for a missing, malformed, unknown, inactive or expired key;
  // 500 "api key lookup failed" when the lookup or last-use stamp fails.
  [[nodiscard]] web::Handler requireAPIKey(web::Handler next) const;
  // 401 with the challenge without a key in the request, 403 "api key
  // permission denied" when the key lacks permission.
  [[nodiscard]] web::Middleware requireAPIKeyPermission(apikeys::Permission permission) const;

  // GET /api/v1/projects: the active projects the key may see, by name.
  void apiAccessibleProjects(web::Response& w, web::Request& r) const;
  // GET /api/v1/projects/{projectSlug}/releases/latest: the project and its newest active release.
  void apiLatestRelease(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}: the release and its project.
  void apiReleaseMetadata(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}/download: the artifact, with ranges and
  // conditional requests against the release's update time.
  void apiReleaseDownload(web::Response& w, web::Request& r) const;

  // The active project of the route's projectSlug that key may see. ErrNotFound
  // for a blank, unknown, archived or hidden one; the lookup's own errors
  // unchanged; "check project access: %w".
  [[nodiscard]] base::Result<db::Project> accessibleProjectBySlug(const web::Request& r, const db::APIKey& key) const;
  // The active release of the route's releaseID and its project, when the
  // project is active and key may see it. errInvalidReleaseID for an id that is
  // not a positive integer; ErrNotFound for a missing or hidden one; the
  // lookups' own errors unchanged; "check release project access: %w".
  [[nodiscard]] base::Result<accessibleRelease> accessibleReleaseByID(const web::Request& r,
                                                                      const db::APIKey& key) const;

  // The common data of an admin page: the four texts, BaseURL without
  // trailing slashes, the request's CSRF token and signed-in user, no flash.
  [[nodiscard]] PageData basePageData(const web::Request& r, std::string title, std::string eyebrow,
                                      std::string heading, std::string description) const;
};

// A copy of the signed-in user of the request, if any.
[[nodiscard]] std::optional<db::User> currentUser(const web::Request& r);
// The id of the signed-in user of the request, if any.
[[nodiscard]] std::optional<std::int64_t> currentUserID(const web::Request& r);

// The API index document of the service appName, encoded as JSON.
[[nodiscard]] std::string encodeAPIIndex(const std::string& appName);

}  // namespace tidewell::http
