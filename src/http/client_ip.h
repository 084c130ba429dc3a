// The client's address as this server sees it.
#pragma once

#include <string>

#include "web/request.h"

namespace tidewell::http {

// The host of the remote "host:port" address (IPv6 without brackets), or the
// remote address unchanged when it has no port (as set by the real-address middleware).
[[nodiscard]] std::string clientIP(const web::Request& r);

}  // namespace tidewell::http
