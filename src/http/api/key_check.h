// Bearer API keys on the client API: reading the Authorization header, the
// key and permission checks, and the answers that refuse a key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apikeys/permission.h"
#include "apikeys/service.h"
#include "base/log.h"
#include "db/records.h"
#include "web/handler.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// The WWW-Authenticate value of every 401 of the client API.
inline constexpr std::string_view kAPIKeyChallenge = "Bearer realm=\"tidewell\"";

// The token of an Authorization value of exactly two white-space separated
// words, the first "Bearer" in any case; nothing for anything else (a bare
// token, another scheme, a third word).
[[nodiscard]] std::optional<std::string> bearerToken(std::string_view header);

// The JSON error answer {"error": message} with status; a 401 also gets the
// challenge header (replacing any earlier one).
void writeAPIKeyAuthError(web::Response& w, int status, std::string_view message);

// The request's authenticated key, or nullptr after answering 401 "api key
// authentication required".
[[nodiscard]] const db::APIKey* authenticatedKey(web::Response& w, const web::Request& r);

struct APIKeyCheck {
  const base::Logger& logger;
  const apikeys::Service& apiKeys;

  // Puts the key of the bearer Authorization header into the request
  // (apikeys::NewContext). 401 with the challenge for a missing, malformed,
  // unknown, inactive or expired key; 500 "api key lookup failed" when the
  // lookup or last-use stamp fails.
  [[nodiscard]] web::Handler requireAPIKey(web::Handler next) const;
  // 401 with the challenge without a key in the request, 403 "api key
  // permission denied" when the key lacks permission.
  [[nodiscard]] web::Middleware requireAPIKeyPermission(apikeys::Permission permission) const;

  // Both checks in the route itself, for a route whose first lookups run in
  // the visit of the key's own (apikeys::Service::AuthenticateReading), so
  // that a polling client waits for the database once: reads(key) runs there
  // for a key that authenticates and holds permission. The answers of the two
  // middlewares, in their order; the key, or nullptr after one of them.
  template <typename F>
  [[nodiscard]] const db::APIKey* authenticateReading(web::Response& w, web::Request& r, apikeys::Permission permission,
                                                      F&& reads) const {
    const std::optional<std::string> token = presentedToken(w, r);
    if (!token) return nullptr;
    const db::APIKey* key = admit(w, r, apiKeys.AuthenticateReading(r.Ctx, *token, [&](const db::APIKey& found) {
      if (apikeys::HasPermission(found, permission)) reads(found);
    }));
    return key != nullptr && permitted(w, *key, permission) ? key : nullptr;
  }

 private:
  // The bearer token of the Authorization header; none after answering 401
  // "missing bearer api key".
  [[nodiscard]] static std::optional<std::string> presentedToken(web::Response& w, const web::Request& r);
  // Puts an authenticated key into the request and returns it there; nullptr
  // after answering 401 "invalid api key" or 500 "api key lookup failed".
  [[nodiscard]] const db::APIKey* admit(web::Response& w, web::Request& r,
                                        base::Result<apikeys::AuthState> state) const;
  // Whether key holds permission; false after answering 403 "api key permission denied".
  [[nodiscard]] static bool permitted(web::Response& w, const db::APIKey& key, apikeys::Permission permission);
};

}  // namespace tidewell::http
