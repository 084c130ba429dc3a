// Redirect answers.
#pragma once

#include <string_view>

#include "web/request.h"
#include "web/response.h"

namespace tidewell::web {

// Answers status (a 3xx code) with a Location header for url. A url without
// scheme and host is made absolute against the request path and cleaned
// (keeping a trailing slash and the query); bytes beyond ASCII are
// percent-encoded in the header. Unless a Content-Type is already set, GET and
// HEAD get "text/html; charset=utf-8" and GET a short HTML body with a link.
void Redirect(Response& w, const Request& r, std::string_view url, int status);

}  // namespace tidewell::web
