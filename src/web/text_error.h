// Plain-text error answers.
#pragma once

#include <string_view>

#include "web/handler.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::web {

// Answers status with message and a newline as UTF-8 plain text with
// "X-Content-Type-Options: nosniff"; drops a Content-Length meant for other content.
void TextError(Response& w, int status, std::string_view message);

// The not-found answer of the router tree a request is routed in, so that a
// handler's own "not found" matches the tree's. Set by Router for a tree that
// has a NotFound handler; it must not call NotFound below.
struct TreeNotFound {
  const Handler* Answer = nullptr;
};

// The request's TreeNotFound answer when it has one, else TextError 404 "404
// page not found".
void NotFound(Response& w, Request& r);

}  // namespace tidewell::web
