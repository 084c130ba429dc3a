// Tidewell's HTTP interface as one handler: the global middleware chain, the
// public, admin and client API trees, and the route table; and the reader of
// the numeric route parameters that the routes carry ({projectID}).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "analytics/download_counter.h"
#include "apikeys/service.h"
#include "auth/service.h"
#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "db/store.h"
#include "http/middleware/metrics.h"
#include "http/render/renderer.h"
#include "releases/service.h"
#include "web/handler.h"
#include "web/request.h"
#include "web/router.h"

namespace tidewell::http {

// Builds the route table once at start-up: the services and one object per
// area of the interface, each holding references to the services it uses. The
// logger must outlive the table. openAPIJSON is served as /api/v1/openapi.json
// (encodeOpenAPIDocument). Artifact downloads are counted in downloads. With
// metrics, every route's requests, the artifact bytes and the rate-limit
// refusals are counted there.
[[nodiscard]] web::Router NewRouteTable(const base::Logger& logger, Renderer renderer, db::Store store,
                                        auth::Service authService, apikeys::Service apiKeys, releases::Service releases,
                                        config::Config cfg, std::string openAPIJSON,
                                        std::shared_ptr<analytics::DownloadCounter> downloads,
                                        std::shared_ptr<HTTPMetrics> metrics = nullptr);

// NewRouteTable as the server's handler.
[[nodiscard]] web::Handler NewRouter(const base::Logger& logger, Renderer renderer, db::Store store,
                                     auth::Service authService, apikeys::Service apiKeys, releases::Service releases,
                                     config::Config cfg, std::string openAPIJSON,
                                     std::shared_ptr<analytics::DownloadCounter> downloads,
                                     std::shared_ptr<HTTPMetrics> metrics = nullptr);

// The parameter name of the matched route as a positive 64-bit integer.
// Errors: "<name> is required" when blank, "invalid <name>" otherwise.
[[nodiscard]] base::Result<std::int64_t> routeID(const web::Request& r, std::string_view name);

}  // namespace tidewell::http
