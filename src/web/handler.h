// Handlers and middleware: a handler maps (response, request) to an answer;
// middleware wraps a handler in another.
#pragma once

#include <functional>

#include "web/request.h"
#include "web/response.h"

namespace tidewell::web {

using Handler = std::function<void(Response&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

}  // namespace tidewell::web
