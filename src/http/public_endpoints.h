// The endpoints that answer without credentials: the health check, the home
// page, the index of the client API and its OpenAPI document.
#pragma once

#include <string>

#include "base/log.h"
#include "config/config.h"
#include "db/store.h"
#include "http/render/renderer.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// The API index document of the service appName, encoded as JSON.
[[nodiscard]] std::string encodeAPIIndex(const std::string& appName);

struct PublicEndpoints {
  const config::Config& config;
  const base::Logger& logger;
  const Renderer& renderer;
  const db::Store& store;
  // The API index never changes, so it is encoded once at start (encodeAPIIndex).
  const std::string apiIndexJSON;
  // The client API's OpenAPI document, encoded at start (encodeOpenAPIDocument).
  const std::string openAPIJSON;

  // GET /healthz: the database probe as a JSON document, 200 or 503.
  void health(web::Response& w, web::Request& r) const;
  // GET /: the home page.
  void home(web::Response& w, web::Request& r) const;
  // GET /api/v1: what the client API offers.
  void apiIndex(web::Response& w, web::Request& r) const;
  // GET /api/v1/openapi.json: the OpenAPI document of the client API.
  void openAPI(web::Response& w, web::Request& r) const;
};

}  // namespace tidewell::http
