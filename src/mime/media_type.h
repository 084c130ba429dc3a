// Media-type values with parameters (Content-Type, Content-Disposition), RFC 2045, 2183 and 2231.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tidewell::mime {

struct MediaType {
  std::string Type;                           // lower-cased, such as "multipart/form-data" or "attachment"
  std::map<std::string, std::string> Params;  // names lower-cased; RFC 2231 values decoded to UTF-8
};

// Parses "type/subtype; name=value; name*=utf-8''%E2%82%AC" (a disposition
// such as "form-data" has no subtype).
[[nodiscard]] base::Result<MediaType> ParseMediaType(std::string_view value);

// Formats a type and its parameters in ascending name order: tokens bare, other
// ASCII values quoted, non-ASCII values as name*=utf-8''percent-encoded. "" when
// the type or a parameter name is not a token.
[[nodiscard]] std::string FormatMediaType(std::string_view type, const std::map<std::string, std::string>& params);

}  // namespace tidewell::mime
