#include "http/client_ip.h"

#include <string_view>

namespace tidewell::http {

std::string clientIP(const web::Request& r) {
  const std::string_view addr = r.RemoteAddr;
  if (addr.starts_with('[')) {
    const std::size_t close = addr.find(']');
    if (close != std::string_view::npos && addr.substr(close + 1).starts_with(':')) {
      return std::string(addr.substr(1, close - 1));
    }
    return std::string(addr);
  }
  const std::size_t colon = addr.find(':');
  // No port, or a bare IPv6 address (more than one colon): nothing to split.
  if (colon == std::string_view::npos || addr.find(':', colon + 1) != std::string_view::npos) {
    return std::string(addr);
  }
  return std::string(addr.substr(0, colon));
}

}  // namespace tidewell::http
