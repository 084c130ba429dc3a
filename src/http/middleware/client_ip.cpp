#include "http/middleware/client_ip.h"

#include <optional>
#include <string_view>

namespace tidewell::http {
namespace {

// The host part of "host:port" or "[host]:port"; nullopt when the text is not
// of that form (no port, a bare IPv6 address, stray brackets).
std::optional<std::string_view> splitHost(std::string_view hostport) {
  const std::size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  std::size_t openFrom = 0;   // where a '[' would be stray
  std::size_t closeFrom = 0;  // where a ']' would be stray
  if (hostport.front() == '[') {
    const std::size_t close = hostport.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = hostport.substr(1, close - 1);
    openFrom = 1;
    closeFrom = close + 1;
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // a bare IPv6 address
  }
  if (hostport.find('[', openFrom) != std::string_view::npos) return std::nullopt;
  if (hostport.find(']', closeFrom) != std::string_view::npos) return std::nullopt;
  return host;
}

}  // namespace

std::string clientIP(const web::Request& r) {
  const auto host = splitHost(r.RemoteAddr);
  return host ? std::string(*host) : r.RemoteAddr;
}

}  // namespace tidewell::http
