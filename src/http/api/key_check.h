// Bearer API keys on the client API: reading the Authorization header and the
// answers that refuse a key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tidewell::http
