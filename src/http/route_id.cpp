/*
 * Trims a route parameter before judging it, so that a parameter of spaces counts as missing,
 * while text that ParseID refuses counts as invalid.
 */
#include "http/route_id.h"

#include <string>

#include "base/codec.h"
#include "base/text.h"

namespace tidewell::http {

base::Result<std::int64_t> routeID(const web::Request& r, std::string_view name) {
  const std::string_view raw = base::TrimSpace(r.Param(name));
  if (raw.empty()) return base::Fail(std::string(name) + " is required");
  const std::optional<std::int64_t> id = base::ParseID(raw);
  if (!id) return base::Fail("invalid " + std::string(name));
  return *id;
}

}  // namespace tidewell::http
