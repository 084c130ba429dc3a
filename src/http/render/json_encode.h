// The JSON encoding of the HTTP interface: compact, newline-terminated, and
// safe to embed in HTML (<, >, &, U+2028 and U+2029 are escaped).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tidewell::http {

// The compact text of value followed by "\n". Object members keep the value's
// own order: declared order for ordered_json, ascending byte order for json
// (std::map). Strings: '"' '\\' \n \r \t escaped as such, other control
// characters, <, >, &, U+2028 and U+2029 as \uXXXX, invalid UTF-8 as U+FFFD,
// everything else as raw UTF-8. Fails for NaN, infinities and binary values.
[[nodiscard]] base::Result<std::string> EncodeJSON(const nlohmann::ordered_json& value);
[[nodiscard]] base::Result<std::string> EncodeJSON(const nlohmann::json& value);

// Appends text as a JSON string, quotes included, escaped as EncodeJSON escapes strings.
void AppendJSONString(std::string& out, std::string_view text);

}  // namespace tidewell::http
