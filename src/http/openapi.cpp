/*
 * Parses the text with exceptions turned off, so bad input shows as a discarded value, then
 * encodes it again with the member order kept by ordered_json.
 */
#include "http/openapi.h"

#include <nlohmann/json.hpp>

#include "http/render/json_encode.h"

namespace tidewell::http {

base::Result<std::string> encodeOpenAPIDocument(std::string_view text) {
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded()) return base::Fail("openapi document is not valid JSON");
  if (!doc.is_object()) return base::Fail("openapi document is not a JSON object");
  return EncodeJSON(doc);
}

}  // namespace tidewell::http
