// Redirect answers.
#pragma once

#include <string>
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

// The target Redirect sends for url from a request for requestPath, before
// bytes beyond ASCII are percent-encoded: so that a caller can judge the place
// a browser is sent to rather than the text it was given.
[[nodiscard]] std::string RedirectTarget(std::string_view requestPath, std::string_view url);

}  // namespace tidewell::web
