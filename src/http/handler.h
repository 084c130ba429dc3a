// The record that every HTTP handler and access middleware is a method of:
// one per process, built by NewRouter and read-only afterwards.
#pragma once

#include <string>

#include "base/log.h"
#include "config/config.h"
#include "db/store.h"
#include "http/render.h"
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

  // GET /healthz: the database probe as a JSON document, 200 or 503.
  void health(web::Response& w, web::Request& r) const;
  // GET /: the home page.
  void home(web::Response& w, web::Request& r) const;
  // GET /api/v1: what the client API offers.
  void apiIndex(web::Response& w, web::Request& r) const;
};

// The API index document of the service appName, encoded as JSON.
[[nodiscard]] std::string encodeAPIIndex(const std::string& appName);

}  // namespace tidewell::http
