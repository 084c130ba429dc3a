// Calling HTTP handlers without sockets: hand-built requests and the body
// bytes a response would send.
#pragma once

#include <string>
#include <string_view>

#include "web/request.h"
#include "web/response.h"

namespace tidewell::testing {

// A request for target ("/a b?x=1": the path is taken as already decoded), with
// RoutePath equal to Path.
[[nodiscard]] web::Request MakeRequest(std::string_view method, std::string_view target);

// The body as the connection would send it: string pieces as they are, file
// ranges read from their files.
[[nodiscard]] std::string BodyOf(const web::Response& w);

// True when every piece of the body is a file range (so also for an empty body).
[[nodiscard]] bool BodyAllFileRanges(const web::Response& w);

}  // namespace tidewell::testing
