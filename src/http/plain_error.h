// Plain-text error answers for the renderer and the JSON writer.
#pragma once

#include <string_view>

#include "web/response.h"

namespace tidewell::http {

// Status, "text/plain; charset=utf-8", "nosniff", and message plus a newline.
void writePlainError(web::Response& w, int status, std::string_view message);

}  // namespace tidewell::http
