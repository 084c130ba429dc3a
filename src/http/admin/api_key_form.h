// The API key form as submitted, and the texts it turns into and comes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "http/admin/api_key_pages.h"
#include "web/request.h"

namespace tidewell::http {

// Reads a parsed form into a form with action and submitLabel, its Error the
// first input problem for the operator ("" when the input is usable): name, description, scope mode and expiry trimmed
// (the scope mode keeps its case); a permission is set when its field's first value is not empty; every "project_id"
// then "tag_id" value of body and query through parseMultiIDList. Errors, first found wins: "Choose only valid
// projects.", "Choose only valid tags." (that list and the ones after it stay
// empty), "API key name is required.".
[[nodiscard]] APIKeyFormData apiKeyFormDataFromRequest(const web::Request& r, std::string action,
                                                       std::string submitLabel);

// Each value trimmed; blanks skipped; every other one must be a base-10 64-bit
// integer above 0, else the whole list fails with "invalid id". Order and
// repeats are kept.
[[nodiscard]] base::Result<std::vector<std::int64_t>> parseMultiIDList(const std::vector<std::string>& values);

// Blank: no expiry. Otherwise an RFC 3339 time with a zone offset (fraction
// allowed), as the same instant in UTC, or a date YYYY-MM-DD meaning 00:00:00
// UTC that day. Anything else fails with "invalid expiration".
[[nodiscard]] base::Result<std::optional<base::Time>> parseAPIKeyExpiration(std::string_view text);

// "" for none, else the UTC timestamp text ("2030-01-31T00:00:00Z").
[[nodiscard]] std::string formatOptionalTimestamp(const std::optional<base::Time>& t);

// The form message for a validation failure of the key service, found in its
// text; "" when the error is no such failure (the caller answers 500).
[[nodiscard]] std::string apiKeyUserError(const base::Error& err);

}  // namespace tidewell::http
