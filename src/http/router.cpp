#include "http/router.h"

#include <memory>
#include <string>

#include "base/codec.h"
#include "base/text.h"
#include "http/handler.h"
#include "http/middleware/global.h"
#include "http/middleware/security.h"
#include "web/router.h"
#include "web/static_files.h"

namespace tidewell::http {
namespace {

using Method = void (handler::*)(web::Response&, web::Request&) const;
using Wrapper = web::Handler (handler::*)(web::Handler) const;

web::Handler on(const std::shared_ptr<const handler>& h, Method method) {
  return [h, method](web::Response& w, web::Request& r) { ((*h).*method)(w, r); };
}

// A middleware method as middleware; the wrapped handler keeps the record alive.
web::Middleware use(const std::shared_ptr<const handler>& h, Wrapper method) {
  return [h, method](web::Handler next) -> web::Handler {
    return [h, inner = ((*h).*method)(std::move(next))](web::Response& w, web::Request& r) { inner(w, r); };
  };
}

}  // namespace

web::Handler NewRouter(const base::Logger& logger, Renderer renderer, db::Store store, auth::Service authService,
                       std::optional<apikeys::Service> apiKeys, std::optional<releases::Service> releases,
                       config::Config cfg) {
  auto h = std::make_shared<const handler>(
      handler{cfg, std::move(store), logger, std::move(renderer), std::move(authService), std::move(apiKeys),
              std::move(releases), encodeAPIIndex(cfg.AppName),
              newRateLimitStore(cfg.LoginRateLimitPerMinute, cfg.LoginRateLimitBurst),
              newRateLimitStore(cfg.ClientRateLimitPerMinute, cfg.ClientRateLimitBurst),
              std::make_shared<base::SystemClock>()});

  web::Router root;
  root.Use(requestID);
  if (cfg.TrustProxyHeaders) root.Use(realIP);
  root.Use(requestLogger(logger));
  root.Use(recoverer(logger));
  root.Use(stripSlashes);
  root.Use(securityHeaders(cfg));

  root.Get("/healthz", on(h, &handler::health));
  root.Handle("/static/*", web::StaticFiles(cfg.StaticDir));
  root.Get("/", on(h, &handler::home));

  auto admin = std::make_shared<web::Router>();
  admin->Use(adminResponseHeaders);
  admin->Use(use(h, &handler::adminCSRF));
  admin->Get("/login", on(h, &handler::adminLoginForm));
  admin->With(use(h, &handler::loginRateLimit)).Post("/login", on(h, &handler::adminLogin));
  const web::Router guarded =
      admin->With(use(h, &handler::requireAuthenticatedSession), h->requireRole(db::UserRole{db::UserRole::Admin}));
  guarded.Get("/", on(h, &handler::adminHome));
  guarded.Post("/logout", on(h, &handler::adminLogout));
  guarded.Get("/projects", on(h, &handler::adminProjects));
  guarded.Get("/projects/new", on(h, &handler::adminProjectNew));
  guarded.Post("/projects", on(h, &handler::adminProjectCreate));
  guarded.Get("/projects/{projectID}", on(h, &handler::adminProjectDetail));
  guarded.Post("/projects/{projectID}", on(h, &handler::adminProjectUpdate));
  guarded.Post("/projects/{projectID}/archive", on(h, &handler::adminProjectArchive));
  guarded.Post("/projects/{projectID}/tags", on(h, &handler::adminProjectAttachTag));
  guarded.Post("/projects/{projectID}/tags/{tagID}/detach", on(h, &handler::adminProjectDetachTag));
  guarded.Post("/projects/{projectID}/releases", on(h, &handler::adminProjectUploadRelease));
  guarded.Get("/tags", on(h, &handler::adminTags));
  guarded.Get("/tags/new", on(h, &handler::adminTagNew));
  guarded.Post("/tags", on(h, &handler::adminTagCreate));
  guarded.Get("/tags/{tagID}", on(h, &handler::adminTagDetail));
  guarded.Post("/tags/{tagID}", on(h, &handler::adminTagUpdate));
  guarded.Post("/tags/{tagID}/delete", on(h, &handler::adminTagDelete));
  guarded.Get("/api-keys", on(h, &handler::adminAPIKeys));
  guarded.Get("/api-keys/new", on(h, &handler::adminAPIKeyNew));
  guarded.Post("/api-keys", on(h, &handler::adminAPIKeyCreate));
  guarded.Get("/api-keys/{apiKeyID}", on(h, &handler::adminAPIKeyDetail));
  guarded.Post("/api-keys/{apiKeyID}", on(h, &handler::adminAPIKeyUpdate));
  guarded.Post("/api-keys/{apiKeyID}/activate", on(h, &handler::adminAPIKeyToggleActive));
  root.Mount("/admin", admin);

  auto apiV1 = std::make_shared<web::Router>();
  apiV1->Use(apiResponseHeaders);
  apiV1->Get("/", on(h, &handler::apiIndex));
  const web::Router keyed =
      apiV1->With(protectedAPIResponseHeaders, use(h, &handler::clientAPIRateLimit), use(h, &handler::requireAPIKey),
                  h->requireAPIKeyPermission(apikeys::CanDownload));
  keyed.Get("/projects", on(h, &handler::apiAccessibleProjects));
  keyed.Get("/projects/{projectSlug}/releases/latest", on(h, &handler::apiLatestRelease));
  keyed.Get("/releases/{releaseID}", on(h, &handler::apiReleaseMetadata));
  keyed.Get("/releases/{releaseID}/download", on(h, &handler::apiReleaseDownload));
  auto api = std::make_shared<web::Router>();
  api->Mount("/v1", apiV1);
  root.Mount("/api", api);

  return root.AsHandler();
}

base::Result<std::int64_t> routeID(const web::Request& r, std::string_view name) {
  const std::string_view raw = base::TrimSpace(r.Param(name));
  if (raw.empty()) return base::Fail(std::string(name) + " is required");
  const std::optional<std::int64_t> id = base::ParseID(raw);
  if (!id) return base::Fail("invalid " + std::string(name));
  return *id;
}

}  // namespace tidewell::http
