#include "http/router.h"

#include <memory>

#include "http/handler.h"
#include "http/middleware.h"
#include "http/security.h"
#include "web/router.h"
#include "web/static_files.h"

namespace tidewell::http {
namespace {

using Method = void (handler::*)(web::Response&, web::Request&) const;

web::Handler on(const std::shared_ptr<const handler>& h, Method method) {
  return [h, method](web::Response& w, web::Request& r) { ((*h).*method)(w, r); };
}

}  // namespace

web::Handler NewRouter(const base::Logger& logger, Renderer renderer, db::Store store, config::Config cfg) {
  auto h = std::make_shared<const handler>(
      handler{cfg, std::move(store), logger, std::move(renderer), encodeAPIIndex(cfg.AppName),
              newRateLimitStore(cfg.LoginRateLimitPerMinute, cfg.LoginRateLimitBurst),
              newRateLimitStore(cfg.ClientRateLimitPerMinute, cfg.ClientRateLimitBurst),
              std::make_shared<base::SystemClock>()});

  web::Router root;
  root.Use(requestID);
  if (cfg.TrustProxyHeaders) root.Use(realIP);
  root.Use(requestLogger(logger));
  root.Use(recoverer);
  root.Use(stripSlashes);
  root.Use(securityHeaders(cfg));

  root.Get("/healthz", on(h, &handler::health));
  root.Handle("/static/*", web::StaticFiles(cfg.StaticDir));
  root.Get("/", on(h, &handler::home));

  auto admin = std::make_shared<web::Router>();
  admin->Use(adminResponseHeaders);
  root.Mount("/admin", admin);

  auto apiV1 = std::make_shared<web::Router>();
  apiV1->Use(apiResponseHeaders);
  apiV1->Get("/", on(h, &handler::apiIndex));
  auto api = std::make_shared<web::Router>();
  api->Mount("/v1", apiV1);
  root.Mount("/api", api);

  return root.AsHandler();
}

}  // namespace tidewell::http
