// The record that every HTTP handler and access middleware is a method of:
// one per process, built by NewRouter and read-only afterwards.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "config/config.h"
#include "db/store.h"
#include "http/rate_limit.h"
#include "http/render.h"
#include "web/handler.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

struct handler {
  config::Config config;
  db::Store store;
  const base::Logger& logger;
  Renderer renderer;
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
};

// The API index document of the service appName, encoded as JSON.
[[nodiscard]] std::string encodeAPIIndex(const std::string& appName);

}  // namespace tidewell::http
