// The OpenAPI document of the client API (web/api/openapi.json, compiled in).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tidewell::http {

// The document's text as it is in the repository.
extern const std::string_view kOpenAPIText;

// The document parsed and encoded as JSON, once at start; served as is.
// Errors: the parser's message when the text is not one JSON object.
[[nodiscard]] base::Result<std::string> encodeOpenAPIDocument(std::string_view text = kOpenAPIText);

}  // namespace tidewell::http
