// Plain-text error answers.
#pragma once

#include <string_view>

#include "web/request.h"
#include "web/response.h"

namespace tidewell::web {

// Answers status with message and a newline as UTF-8 plain text with
// "X-Content-Type-Options: nosniff"; drops a Content-Length meant for other content.
void TextError(Response& w, int status, std::string_view message);

// TextError 404 "404 page not found".
void NotFound(Response& w, Request& r);

}  // namespace tidewell::web
