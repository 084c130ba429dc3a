/*
 * Hands the page to the renderer, which reports failure as a returned value, and on failure writes
 * the log entry first and then the error answer.
 */
#include "http/render_page.h"

#include "http/server_error.h"
#include "web/text_error.h"

namespace tidewell::http {

void renderPageStatus(web::Response& w, const web::Request& r, const base::Logger& logger, const Renderer& renderer,
                      std::string_view page, int status, const nlohmann::ordered_json& data) {
  if (auto rendered = renderer.Render(w, page, status, data); !rendered) {
    logServerError(logger, r, "template rendering failed", rendered.error());
    web::TextError(w, 500, "template rendering failed");
  }
}

}  // namespace tidewell::http
