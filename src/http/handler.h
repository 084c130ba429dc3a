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
#include "http/admin/api_key_pages.h"
#include "http/admin/project_pages.h"
#include "http/admin/tag_pages.h"
#include "http/render/page_data.h"
#include "http/middleware/rate_limit.h"
#include "http/render/renderer.h"
#include "releases/service.h"
#include "web/handler.h"
#include "web/multipart.h"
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

  // Answers 500 with the plain-text message, logging cause (logServerError).
  void serverError(web::Response& w, const web::Request& r, std::string_view message, const base::Error& cause) const;
  // The client API's form of serverError: the JSON error document {"error": message}.
  void apiServerError(web::Response& w, const web::Request& r, std::string_view message,
                      const base::Error& cause) const;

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

  // GET /admin: counts of projects, tags, active releases and API keys, and
  // the links to the admin areas.
  void adminHome(web::Response& w, web::Request& r) const;
  // GET /admin/projects: every project, archived ones included.
  void adminProjects(web::Response& w, web::Request& r) const;
  // GET /admin/projects/new: the empty creation form.
  void adminProjectNew(web::Response& w, web::Request& r) const;
  // POST /admin/projects: creates a project and redirects (303) to its page;
  // 400 form page on a validation message, 409 when the slug is taken.
  void adminProjectCreate(web::Response& w, web::Request& r) const;
  // GET /admin/projects/{projectID}: the project page with the flash named by
  // the "status" query; 404 for a bad or unknown id.
  void adminProjectDetail(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}: saves name, slug and description and
  // redirects (303); 400 or 409 project page otherwise.
  void adminProjectUpdate(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}/archive: "state" archive or restore, then 303.
  void adminProjectArchive(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}/tags: attaches "tag_id", then 303; 400
  // project page with an error flash for a bad or vanished tag.
  void adminProjectAttachTag(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}/tags/{tagID}/detach: removes the link
  // (if any), then 303.
  void adminProjectDetachTag(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}/releases: stores the multipart upload and
  // redirects (303) to the project page; 400 or 409 page with the submitted
  // values and a message otherwise, 404 for an unknown project.
  void adminProjectUploadRelease(web::Response& w, web::Request& r) const;

  // The creation form page with form and status.
  void renderProjectFormPage(web::Response& w, const web::Request& r, int status, ProjectFormData form) const;
  // The project page: the edit form from the project unless form has an
  // Action, upload's Action and MaxUploadMB filled when they are unset.
  // Errors: the first failing lookup's, unchanged (ErrNotFound for an unknown project).
  [[nodiscard]] base::Result<ProjectDetailPageData> projectDetailPageData(const web::Request& r, std::int64_t projectID,
                                                                          ProjectFormData form,
                                                                          ReleaseUploadData upload) const;
  // The project page with status and no flash, or renderProjectDetailError.
  void renderProjectDetailPage(web::Response& w, const web::Request& r, std::int64_t projectID, int status,
                               ProjectFormData form, ReleaseUploadData upload) const;
  // The project page with status and a flash of kind with message, or renderProjectDetailError.
  void renderProjectDetailPageWithFlash(web::Response& w, const web::Request& r, std::int64_t projectID, int status,
                                        std::string kind, std::string message) const;
  // Stores the open file part through the release service for the signed-in
  // user. Errors: the service's, unchanged.
  [[nodiscard]] base::Result<releases::UploadResult> handleReleaseUpload(const web::Request& r, std::int64_t projectID,
                                                                         std::unique_ptr<base::Reader> file,
                                                                         const web::MultipartFile& part,
                                                                         const ReleaseUploadData& upload) const;

  // Tag pages. Each answers 404 "404 page not found" for a bad or unknown
  // {tagID}; form posts redirect (303) with a status code the page shows.
  // GET /admin/tags: every tag with its project count; flash for "tag-deleted".
  void adminTags(web::Response& w, web::Request& r) const;
  // GET /admin/tags/new: the empty creation form.
  void adminTagNew(web::Response& w, web::Request& r) const;
  // POST /admin/tags: 303 to the new tag's page; 400 for bad input, 409 for a taken slug.
  void adminTagCreate(web::Response& w, web::Request& r) const;
  // GET /admin/tags/{tagID}: the tag's edit form, its projects and, when none
  // carries it, the delete form.
  void adminTagDetail(web::Response& w, web::Request& r) const;
  // POST /admin/tags/{tagID}: 303 to the tag's page; 400 or 409 re-render it.
  void adminTagUpdate(web::Response& w, web::Request& r) const;
  // POST /admin/tags/{tagID}/delete: 303 to the list, or to the tag's page
  // with error=tag-in-use while a project carries it.
  void adminTagDelete(web::Response& w, web::Request& r) const;
  // The tag's page with form, or the tag's own edit form (keeping form.Error)
  // when form.Action is empty. Errors: the repository's, ErrNotFound included.
  [[nodiscard]] base::Result<TagFormPageData> tagDetailPageData(const web::Request& r, std::int64_t tagID,
                                                                TagFormData form) const;
  // The creation form page with form and status.
  void renderTagFormPage(web::Response& w, const web::Request& r, int status, TagFormData form) const;
  // The tag's page with form and status, no flash; 404 or 500 "tag page failed"
  // when it cannot be built.
  void renderTagDetailPage(web::Response& w, const web::Request& r, std::int64_t tagID, int status,
                           TagFormData form) const;

  // API key pages. Each answers 404 "404 page not found" for a bad or unknown {apiKeyID}.
  // GET /admin/api-keys: every key, no flash.
  void adminAPIKeys(web::Response& w, web::Request& r) const;
  // GET /admin/api-keys/new: the creation form (project allow list, download only).
  void adminAPIKeyNew(web::Response& w, web::Request& r) const;
  // POST /admin/api-keys: 200 with the new key's page showing the raw key
  // once (no-store); 400 re-renders the creation form with the problem.
  void adminAPIKeyCreate(web::Response& w, web::Request& r) const;
  // GET /admin/api-keys/{apiKeyID}: the key's edit form, preview and toggle.
  void adminAPIKeyDetail(web::Response& w, web::Request& r) const;
  // POST /admin/api-keys/{apiKeyID}: 303 with status=api-key-updated; 400
  // re-renders the key's page with the submitted form.
  void adminAPIKeyUpdate(web::Response& w, web::Request& r) const;
  // POST /admin/api-keys/{apiKeyID}/activate: state "revoke" or "activate"
  // (trimmed, exact), 303 with the matching status code.
  void adminAPIKeyToggleActive(web::Response& w, web::Request& r) const;
  // Fills the project and tag choices of page (all projects, all tags),
  // selecting those of page.Form. Errors: the repositories'.
  [[nodiscard]] base::Result<void> populateAPIKeyChoices(const base::Context& ctx, APIKeyPageData& page) const;
  // The key's page with form, or the key's own edit form (keeping form.Error
  // and form.RevealKey) when form.Action is empty. Errors: the first read's,
  // ErrNotFound included.
  [[nodiscard]] base::Result<APIKeyPageData> apiKeyPageData(const web::Request& r, std::int64_t apiKeyID,
                                                            APIKeyFormData form) const;
  // The key's page with status; no-store headers first when form carries a
  // raw key. 404, or 500 "api key page failed", when it cannot be built.
  void renderAPIKeyDetailPage(web::Response& w, const web::Request& r, std::int64_t apiKeyID, int status,
                              APIKeyFormData form) const;
  // The creation form page with form and status; 500 "api key form failed"
  // when the choices cannot be read.
  void renderAPIKeyNewPage(web::Response& w, const web::Request& r, int status, APIKeyFormData form) const;
};

// A copy of the signed-in user of the request, if any.
[[nodiscard]] std::optional<db::User> currentUser(const web::Request& r);
// The id of the signed-in user of the request, if any.
[[nodiscard]] std::optional<std::int64_t> currentUserID(const web::Request& r);

// The API index document of the service appName, encoded as JSON.
[[nodiscard]] std::string encodeAPIIndex(const std::string& appName);

}  // namespace tidewell::http
