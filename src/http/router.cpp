/*
 * Builds the route tree of the server and ties the lifetime of what it serves from to the routes
 * themselves. One shared object owns the settings and services together with the per-area handler
 * objects that refer to them, and each handler made from an area holds a share of it. Requests
 * pass the root middleware first, then that of the admin or client API tree, then that of the
 * route's group. The order in which middleware is added is therefore part of the behaviour:
 * earlier ones wrap later ones. Route numbering for the metrics comes last, when the tree is
 * complete.
 */
#include "http/router.h"

#include <memory>
#include <string>

#include "base/codec.h"
#include "base/text.h"
#include "http/admin/access.h"
#include "http/admin/accounts.h"
#include "http/admin/api_keys.h"
#include "http/admin/audit_log.h"
#include "http/admin/dashboard.h"
#include "http/admin/pages.h"
#include "http/admin/projects.h"
#include "http/admin/tags.h"
#include "http/api/feed_routes.h"
#include "http/api/key_check.h"
#include "http/api/read_routes.h"
#include "http/api/write_routes.h"
#include "http/middleware/global.h"
#include "http/middleware/rate_limit.h"
#include "http/middleware/security.h"
#include "http/public_endpoints.h"
#include "http/upload_signing.h"
#include "web/static_files.h"

namespace tidewell::http {
namespace {

// The settings' rate limits, their refusals counted when there are metrics.
RateLimits countedRateLimits(const config::Config& cfg, const HTTPMetrics* metrics) {
  // The limits receive addresses of counters inside metrics, so the metrics object must outlive
  // them. With a null metrics the two pointers stay as newRateLimits left them.
  RateLimits limits = newRateLimits(cfg);
  if (metrics != nullptr) {
    limits.loginRefusals = &metrics->LoginRefusals();
    limits.clientAPIRefusals = &metrics->ClientAPIRefusals();
  }
  return limits;
}

// What the routes serve from, built once: the settings and services, and one
// object per area holding references into them. Every route keeps it alive.
struct areas {
  // The initialisers read the members (config, releases, keyCheck) and not the parameters, which
  // have been moved from by then. downloads must not be null, since it is dereferenced here. The
  // logger is not owned: publicEndpoints keeps a reference to the caller's object, which must
  // outlive the routes.
  areas(const base::Logger& logger, Renderer pageRenderer, db::Store repositories, auth::Service authService,
        apikeys::Service keyService, releases::Service releaseService, config::Config cfg, std::string openAPIJSON,
        std::shared_ptr<analytics::DownloadCounter> downloads, const HTTPMetrics* metrics)
      : config(std::move(cfg)),
        renderer(std::move(pageRenderer)),
        store(std::move(repositories)),
        auth(std::move(authService)),
        apiKeys(std::move(keyService)),
        releases(std::move(releaseService)),
        rateLimits(countedRateLimits(config, metrics)),
        pages{.config = config, .logger = logger, .renderer = renderer},
        publicEndpoints{.config = config,
                        .logger = logger,
                        .renderer = renderer,
                        .store = store,
                        .apiIndexJSON = encodeAPIIndex(config.AppName),
                        .openAPIJSON = std::move(openAPIJSON)},
        access{.config = config, .pages = pages, .store = store, .auth = auth},
        dashboard{.pages = pages, .store = store, .signingKey = releases.SigningKey(), .downloads = *downloads},
        projects{.config = config, .pages = pages, .store = store, .releases = releases, .downloads = *downloads},
        tags{.pages = pages, .store = store},
        apiKeyPages{.pages = pages, .store = store, .apiKeys = apiKeys},
        auditLog{.pages = pages, .store = store},
        accounts{.pages = pages, .store = store, .auth = auth},
        keyCheck{.logger = logger, .apiKeys = apiKeys},
        clientReads{.logger = logger,
                    .store = store,
                    .apiKeys = apiKeys,
                    .keyCheck = keyCheck,
                    .releases = releases,
                    .downloads = downloads,
                    .noRedirectAgents = config.S3ProxyUserAgents},
        clientFeeds{.config = config, .logger = logger, .store = store, .apiKeys = apiKeys, .keyCheck = keyCheck},
        clientWrites{.config = config, .logger = logger, .store = store, .apiKeys = apiKeys, .releases = releases},
        uploadSigning{.releases = releases} {}
  // A copy's area objects would still refer to the settings and services of the source, so the
  // object stays where it was built and is shared by pointer.
  areas(const areas&) = delete;
  areas& operator=(const areas&) = delete;

  // Members are constructed in the order declared here, whatever the order of the initialiser
  // list. The settings and services must stay above the area objects, which take references to
  // them and partly read them during construction: rateLimits is computed from config, and the API
  // index from config.AppName.
  const config::Config config;
  const Renderer renderer;
  const db::Store store;
  const auth::Service auth;
  const apikeys::Service apiKeys;
  const releases::Service releases;

  const RateLimits rateLimits;
  // pages has to precede the admin areas, which are built with it.
  const AdminPages pages;
  const PublicEndpoints publicEndpoints;
  const AdminAccess access;
  const AdminDashboard dashboard;
  const AdminProjects projects;
  const AdminTags tags;
  const AdminAPIKeys apiKeyPages;
  const AdminAudit auditLog;
  const AdminAccounts accounts;
  // Must stay above clientReads and clientFeeds, which are given this object for routes that check
  // the key themselves.
  const APIKeyCheck keyCheck;
  const ClientReadRoutes clientReads;
  const ClientFeedRoutes clientFeeds;
  const ClientWriteRoutes clientWrites;
  const UploadSigningParts uploadSigning;
};

// The area's handler method as a handler that keeps the areas alive.
template <typename Area>
web::Handler on(const std::shared_ptr<const areas>& all, const Area& area,
                void (Area::*method)(web::Response&, web::Request&) const) {
  // area is captured by reference and so must be a member of *all; the captured pointer is what
  // keeps that reference valid. An area living anywhere else would not be protected by it.
  return [all, &area, method](web::Response& w, web::Request& r) { (area.*method)(w, r); };
}

// The area's middleware method as middleware; the wrapped handler keeps the areas alive.
template <typename Area>
web::Middleware use(const std::shared_ptr<const areas>& all, const Area& area,
                    web::Handler (Area::*method)(web::Handler) const) {
  // The area's method runs when the middleware is applied to a handler, not per request; requests
  // only call the resulting inner. The inner handler may refer to the area, hence the second
  // capture of all in the returned handler.
  return [all, &area, method](web::Handler next) -> web::Handler {
    return [all, inner = (area.*method)(std::move(next))](web::Response& w, web::Request& r) { inner(w, r); };
  };
}

}  // namespace

// Registers the whole tree and returns it as a router, so that a caller can still look at the
// routes; NewRouter turns the same tree into a plain handler.
web::Router NewRouteTable(const base::Logger& logger, Renderer renderer, db::Store store, auth::Service authService,
                          apikeys::Service apiKeys, releases::Service releases, config::Config cfg,
                          std::string openAPIJSON, std::shared_ptr<analytics::DownloadCounter> downloads,
                          std::shared_ptr<HTTPMetrics> metrics) {
  // The parameters are moved from here on, so the rest of the function must go through all. Only
  // metrics is still used directly: areas receives a bare pointer to it and takes no ownership.
  const auto all = std::make_shared<const areas>(logger, std::move(renderer), std::move(store), std::move(authService),
                                                 std::move(apiKeys), std::move(releases), std::move(cfg),
                                                 std::move(openAPIJSON), std::move(downloads), metrics.get());
  const config::Config& config = all->config;

  web::Router root;
  // Middleware added first is outermost. The request ID therefore exists before the logger and the
  // recovery run.
  root.Use(requestID);
  // Placed outside the logger and the rate limits, so that they see the request as realIP leaves
  // it. Without the setting they see it as it arrived.
  if (config.TrustProxyHeaders) root.Use(realIP);
  root.Use(requestLogger(logger));
  // Inside the log and outside the recovery, so that a failed handler counts as its 500.
  root.Use(requestMetrics(metrics));
  root.Use(recoverer(logger));
  root.Use(stripSlashes);
  // Set on the root, so both mounted trees get these headers too; the trees add only their own
  // cache and robots headers.
  root.Use(securityHeaders(config));

  const PublicEndpoints& open = all->publicEndpoints;
  root.Get("/healthz", on(all, open, &PublicEndpoints::health));
  root.Handle("/static/*", web::StaticFiles(config.StaticDir));
  root.Get("/", on(all, open, &PublicEndpoints::home));

  const AdminAccess& access = all->access;
  const AdminDashboard& dashboard = all->dashboard;
  const AdminProjects& projects = all->projects;
  const AdminTags& tags = all->tags;
  const AdminAPIKeys& keys = all->apiKeyPages;
  const AdminAudit& auditLog = all->auditLog;
  // Paths on this router are relative to its mount point: "/login" answers at /admin/login.
  auto admin = std::make_shared<web::Router>();
  admin->NotFound(on(all, all->pages, &AdminPages::notFound));
  // Outside the CSRF and session checks, so that the answers those checks give when they refuse a
  // request also carry the no-store headers.
  admin->Use(adminResponseHeaders);
  // The CSRF check may parse an upload: its signing must be in place before.
  admin->Use(use(all, all->uploadSigning, &UploadSigningParts::observeArtifacts));
  admin->Use(use(all, access, &AdminAccess::adminCSRF));
  // The sign-in routes sit on admin itself and not on guarded, because a visitor without a session
  // must reach them. Only the POST passes the login limit; showing the form uses none of it.
  admin->Get("/login", on(all, access, &AdminAccess::adminLoginForm));
  admin->With(use(all, all->rateLimits, &RateLimits::loginRateLimit))
      .Post("/login", on(all, access, &AdminAccess::adminLogin));
  // The session check wraps the role check, which needs to know who is signed in. With does not
  // start a separate tree: routes registered through guarded land in admin, behind these two
  // checks, and are mounted with it.
  const web::Router guarded = admin->With(use(all, access, &AdminAccess::requireAuthenticatedSession),
                                          access.requireRole(db::UserRole{db::UserRole::Admin}));
  guarded.Get("/", on(all, dashboard, &AdminDashboard::adminHome));
  guarded.Post("/logout", on(all, access, &AdminAccess::adminLogout));
  guarded.Get("/projects", on(all, projects, &AdminProjects::adminProjects));
  // "new" also fits the {projectID} pattern below, so the literal path has to win the match;
  // otherwise the request would reach the detail page with an ID that is no number. The same holds
  // for /tags/new and /api-keys/new.
  guarded.Get("/projects/new", on(all, projects, &AdminProjects::adminProjectNew));
  guarded.Post("/projects", on(all, projects, &AdminProjects::adminProjectCreate));
  guarded.Get("/projects/{projectID}", on(all, projects, &AdminProjects::adminProjectDetail));
  guarded.Post("/projects/{projectID}", on(all, projects, &AdminProjects::adminProjectUpdate));
  guarded.Post("/projects/{projectID}/archive", on(all, projects, &AdminProjects::adminProjectArchive));
  guarded.Post("/projects/{projectID}/tags", on(all, projects, &AdminProjects::adminProjectAttachTag));
  guarded.Post("/projects/{projectID}/tags/{tagID}/detach", on(all, projects, &AdminProjects::adminProjectDetachTag));
  // The byte count is attached to this one route and leaves guarded unchanged for the routes that
  // follow. It runs inside the session and role checks, so uploads they refuse do not reach it.
  guarded.With(countUploadBytes(metrics))
      .Post("/projects/{projectID}/releases", on(all, projects, &AdminProjects::adminProjectUploadRelease));
  // Common prefix of the actions on one release. /admin/projects/7/releases/42/notes gives
  // projectID 7 and releaseID 42.
  const std::string release = "/projects/{projectID}/releases/{releaseID}";
  guarded.Post(release + "/withdraw", on(all, projects, &AdminProjects::adminReleaseWithdraw));
  guarded.Post(release + "/restore", on(all, projects, &AdminProjects::adminReleaseRestore));
  guarded.Post(release + "/delete", on(all, projects, &AdminProjects::adminReleaseDelete));
  guarded.Post(release + "/notes", on(all, projects, &AdminProjects::adminReleaseNotes));
  guarded.Get("/tags", on(all, tags, &AdminTags::adminTags));
  guarded.Get("/tags/new", on(all, tags, &AdminTags::adminTagNew));
  guarded.Post("/tags", on(all, tags, &AdminTags::adminTagCreate));
  guarded.Get("/tags/{tagID}", on(all, tags, &AdminTags::adminTagDetail));
  guarded.Post("/tags/{tagID}", on(all, tags, &AdminTags::adminTagUpdate));
  guarded.Post("/tags/{tagID}/delete", on(all, tags, &AdminTags::adminTagDelete));
  guarded.Get("/api-keys", on(all, keys, &AdminAPIKeys::adminAPIKeys));
  guarded.Get("/api-keys/new", on(all, keys, &AdminAPIKeys::adminAPIKeyNew));
  guarded.Post("/api-keys", on(all, keys, &AdminAPIKeys::adminAPIKeyCreate));
  guarded.Get("/api-keys/{apiKeyID}", on(all, keys, &AdminAPIKeys::adminAPIKeyDetail));
  guarded.Post("/api-keys/{apiKeyID}", on(all, keys, &AdminAPIKeys::adminAPIKeyUpdate));
  guarded.Post("/api-keys/{apiKeyID}/activate", on(all, keys, &AdminAPIKeys::adminAPIKeyToggleActive));
  guarded.Get("/audit", on(all, auditLog, &AdminAudit::adminAudit));
  const AdminAccounts& accounts = all->accounts;
  // Managing other people's accounts stays behind the admin role; a user's own account is handled
  // by the signedIn group below.
  guarded.Get("/users", on(all, accounts, &AdminAccounts::adminUsers));
  guarded.Post("/users", on(all, accounts, &AdminAccounts::adminUserCreate));
  guarded.Post("/users/{userID}/active", on(all, accounts, &AdminAccounts::adminUserActive));
  guarded.Post("/users/{userID}/password", on(all, accounts, &AdminAccounts::adminUserPassword));
  // Every signed-in operator, whatever the role, may change their own password.
  const web::Router signedIn = admin->With(use(all, access, &AdminAccess::requireAuthenticatedSession),
                                           access.requireRole(db::UserRole{db::UserRole::Viewer}));
  // Outside guarded, since guarded asks for the admin role. Showing the form is not limited; only
  // the POST below is.
  signedIn.Get("/account", on(all, accounts, &AdminAccounts::adminAccount));
  // The form checks the current password, so it shares the sign-in's limit on guesses.
  signedIn.With(use(all, all->rateLimits, &RateLimits::loginRateLimit))
      .Post("/account", on(all, accounts, &AdminAccounts::adminAccountPassword));
  root.Mount("/admin", admin);

  const APIKeyCheck& keyCheck = all->keyCheck;
  const ClientReadRoutes& reads = all->clientReads;
  auto apiV1 = std::make_shared<web::Router>();
  // Applies to the entire client tree and only keeps robots away. The no-store headers come with
  // the groups below, so the index and the OpenAPI document go out without them.
  apiV1->Use(apiResponseHeaders);
  // Registered directly on apiV1, so these two routes need no key and do not count against the
  // client rate limit.
  apiV1->Get("/", on(all, open, &PublicEndpoints::apiIndex));
  apiV1->Get("/openapi.json", on(all, open, &PublicEndpoints::openAPI));
  // Every route below needs a key. Those that installed clients poll (the
  // latest release, the update feeds) check it themselves, in the visit of
  // their own lookups (APIKeyCheck::authenticateReading); the others behind
  // the two key middlewares.
  const web::Router limited =
      apiV1->With(protectedAPIResponseHeaders, use(all, all->rateLimits, &RateLimits::clientAPIRateLimit));
  // Built on limited, so a request passes the headers, the rate limit, the key check and the
  // permission check in that order. Requests with a missing or wrong key thus meet the limit
  // before any key is looked up. The permission check comes last because it judges the key that
  // the check before it found.
  const web::Router keyed = limited.With(use(all, keyCheck, &APIKeyCheck::requireAPIKey),
                                         keyCheck.requireAPIKeyPermission(apikeys::CanDownload));
  keyed.Get("/projects", on(all, reads, &ClientReadRoutes::apiAccessibleProjects));
  // On limited and not on keyed: the handler has to authenticate the request itself. A route added
  // to limited whose handler does not do so would answer without a key.
  limited.Get("/projects/{projectSlug}/releases/latest", on(all, reads, &ClientReadRoutes::apiLatestRelease));
  keyed.Get("/releases/{releaseID}", on(all, reads, &ClientReadRoutes::apiReleaseMetadata));
  // Counts only the file itself, after the key and permission checks have passed; the signature
  // route below is not counted.
  keyed.With(countDownloadBytes(metrics))
      .Get("/releases/{releaseID}/download", on(all, reads, &ClientReadRoutes::apiReleaseDownload));
  keyed.Get("/releases/{releaseID}/download.minisig", on(all, reads, &ClientReadRoutes::apiReleaseSignature));
  keyed.Get("/projects/{projectSlug}", on(all, reads, &ClientReadRoutes::apiProject));
  keyed.Get("/projects/{projectSlug}/releases", on(all, reads, &ClientReadRoutes::apiProjectReleases));
  keyed.Get("/projects/{projectSlug}/stats", on(all, reads, &ClientReadRoutes::apiProjectStats));
  const ClientFeedRoutes& feeds = all->clientFeeds;
  const std::string feed = "/projects/{projectSlug}/feeds";
  // The feeds also hang on limited, so each of these handlers is responsible for its own key
  // check.
  limited.Get(feed + "/electron/{file}", on(all, feeds, &ClientFeedRoutes::apiElectronFeed));
  // For example, .../feeds/tauri/darwin/aarch64/1.2.0 gives target darwin, arch aarch64 and
  // currentVersion 1.2.0. The static variant, tauri.json, is a different path segment and does not
  // collide with it.
  limited.Get(feed + "/tauri/{target}/{arch}/{currentVersion}", on(all, feeds, &ClientFeedRoutes::apiTauriUpdate));
  limited.Get(feed + "/tauri.json", on(all, feeds, &ClientFeedRoutes::apiTauriStatic));
  limited.Get(feed + "/appcast.xml", on(all, feeds, &ClientFeedRoutes::apiAppcast));
  // The same group with each route's own permission; an answer given before
  // the body is read ends the connection.
  const ClientWriteRoutes& writes = all->clientWrites;
  // Starts again from apiV1 instead of extending keyed, for two reasons: closeUnreadBody must wrap
  // the limit and the key checks, which can refuse before the body is read, and keyed already
  // demands CanDownload, which a key meant only for writing may not have. Each call builds a new
  // chain with its own permission, over the same rate limit and key check objects.
  const auto writing = [&](apikeys::Permission permission) {
    return apiV1->With(closeUnreadBody, protectedAPIResponseHeaders,
                       use(all, all->rateLimits, &RateLimits::clientAPIRateLimit),
                       use(all, keyCheck, &APIKeyCheck::requireAPIKey), keyCheck.requireAPIKeyPermission(permission));
  };
  writing(apikeys::CanManageProjects)
      .Method("PUT", "/projects/{projectSlug}", on(all, writes, &ClientWriteRoutes::apiPutProject));
  // Here the signing is prepared on the route itself, inside the key and permission checks,
  // because nothing before it parses the body. The admin tree has to do it earlier, ahead of its
  // CSRF check.
  writing(apikeys::CanUpload)
      .With(use(all, all->uploadSigning, &UploadSigningParts::observeArtifacts), countUploadBytes(metrics))
      .Post("/projects/{projectSlug}/releases", on(all, writes, &ClientWriteRoutes::apiUploadRelease));
  // Withdrawing, restoring and deleting a release share one permission, so a key that may upload
  // cannot do them unless it also has CanDelete.
  const web::Router deleting = writing(apikeys::CanDelete);
  deleting.Post("/releases/{releaseID}/withdraw", on(all, writes, &ClientWriteRoutes::apiWithdrawRelease));
  deleting.Post("/releases/{releaseID}/restore", on(all, writes, &ClientWriteRoutes::apiRestoreRelease));
  deleting.Method("DELETE", "/releases/{releaseID}", on(all, writes, &ClientWriteRoutes::apiDeleteRelease));
  auto api = std::make_shared<web::Router>();
  // The two mount prefixes add up: "/projects" on apiV1 answers at /api/v1/projects.
  api->Mount("/v1", apiV1);
  root.Mount("/api", api);

  // Has to follow the last registration and both mounts, since it hands over the routes known at
  // this moment; a route added later would be missing from the metrics.
  if (metrics) metrics->AddRoutes(root.NumberedRoutes());
  // The local all ends here, and the handlers' own shares keep the areas alive from now on.
  return root;
}

// Takes the same arguments as NewRouteTable and adds no routes or middleware of its own.
web::Handler NewRouter(const base::Logger& logger, Renderer renderer, db::Store store, auth::Service authService,
                       apikeys::Service apiKeys, releases::Service releases, config::Config cfg,
                       std::string openAPIJSON, std::shared_ptr<analytics::DownloadCounter> downloads,
                       std::shared_ptr<HTTPMetrics> metrics) {
  return NewRouteTable(logger, std::move(renderer), std::move(store), std::move(authService), std::move(apiKeys),
                       std::move(releases), std::move(cfg), std::move(openAPIJSON), std::move(downloads),
                       std::move(metrics))
      .AsHandler();
}

// Surrounding blanks are ignored, so " 42 " yields 42. A value that is empty after trimming gives
// "projectID is required", while "abc" gives "invalid projectID"; name appears in the message as
// passed in.
base::Result<std::int64_t> routeID(const web::Request& r, std::string_view name) {
  const std::string_view raw = base::TrimSpace(r.Param(name));
  if (raw.empty()) return base::Fail(std::string(name) + " is required");
  const std::optional<std::int64_t> id = base::ParseID(raw);
  if (!id) return base::Fail("invalid " + std::string(name));
  return *id;
}

}  // namespace tidewell::http
