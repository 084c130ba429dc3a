#include "http/route_id.h"

#include <charconv>
#include <string>

#include "base/text.h"

namespace tidewell::http {

base::Result<std::int64_t> routeID(const web::Request& r, std::string_view name) {
  const std::string_view raw = base::TrimSpace(r.Param(name));
  if (raw.empty()) return base::Fail(std::string(name) + " is required");
  // A leading '+' is a valid base-10 sign; from_chars does not accept it.
  const std::string_view digits = raw.front() == '+' ? raw.substr(1) : raw;
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || id <= 0) {
    return base::Fail("invalid " + std::string(name));
  }
  return id;
}

}  // namespace tidewell::http
