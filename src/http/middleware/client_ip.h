// The client's address as the rate limiter and the session record see it.
#pragma once

#include <string>

#include "web/request.h"

namespace tidewell::http {

// The host of the request's remote address "host:port" ("[v6]:port" gives
// the address without brackets). An address that does not split (no port, as
// after the real-address middleware put a bare address there) is returned
// unchanged.
[[nodiscard]] std::string clientIP(const web::Request& r);

}  // namespace tidewell::http
