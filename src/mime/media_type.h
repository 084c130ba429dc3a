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
// such as "form-data" has no subtype). Values are tokens or quoted strings; a
// backslash escapes only a special character, so bare Windows paths survive.
// RFC 2231 values in UTF-8 or US-ASCII are decoded and continuations
// (name*0, name*1*, ...) joined; they replace a plain parameter of the same
// name, and one in another charset or without a name ("*=...") is dropped. A repeated name with the same
// value and one trailing ";" are accepted. Errors: "mime: no media type",
// "mime: expected slash after first token", "mime: expected token after slash",
// "mime: unexpected content after media subtype", "mime: invalid media
// parameter", "mime: duplicate parameter name".
[[nodiscard]] base::Result<MediaType> ParseMediaType(std::string_view value);

// Formats a type and its parameters in ascending order of the lower-cased
// names, type and names lower-cased: tokens bare, other printable ASCII values
// quoted (with \" and \\), values holding non-ASCII or control characters (tab
// aside) as name*=utf-8''percent-encoded. "" when the type is not token or
// token/token, or a parameter name is not a token, holds a '*' or differs from
// another only in case.
[[nodiscard]] std::string FormatMediaType(std::string_view type, const std::map<std::string, std::string>& params);

}  // namespace tidewell::mime
