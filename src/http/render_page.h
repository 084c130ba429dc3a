// What every page handler calls to answer with a page.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "http/render.h"
#include "web/response.h"

namespace tidewell::http {

// Renders page with status (200 when <= 0). When rendering fails the client
// gets 500 "template rendering failed" as plain text and nothing of the page.
void renderPageStatus(web::Response& w, const Renderer& renderer, std::string_view page, int status,
                      const nlohmann::ordered_json& data);

}  // namespace tidewell::http
