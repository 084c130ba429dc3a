// What every page handler calls to answer with a page.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/log.h"
#include "http/render.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// Renders page with status (200 when <= 0) as the answer to r. When rendering
// fails the client gets 500 "template rendering failed" as plain text and
// nothing of the page, and the cause goes to logger (logServerError).
void renderPageStatus(web::Response& w, const web::Request& r, const base::Logger& logger, const Renderer& renderer,
                      std::string_view page, int status, const nlohmann::ordered_json& data);

}  // namespace tidewell::http
