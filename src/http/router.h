// Tidewell's HTTP interface as one handler: the global middleware chain, the
// public, admin and client API trees, and the route table.
#pragma once

#include <optional>

#include "apikeys/service.h"
#include "auth/service.h"
#include "base/log.h"
#include "config/config.h"
#include "db/store.h"
#include "http/render.h"
#include "releases/service.h"
#include "web/handler.h"

namespace tidewell::http {

// Builds the route table once at start-up. The logger must outlive the handler.
// Without an API key service the key-protected API answers 503.
[[nodiscard]] web::Handler NewRouter(const base::Logger& logger, Renderer renderer, db::Store store,
                                     auth::Service authService, std::optional<apikeys::Service> apiKeys,
                                     std::optional<releases::Service> releases, config::Config cfg);

}  // namespace tidewell::http
