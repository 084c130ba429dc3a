#include "http/render_page.h"

#include "http/plain_error.h"

namespace tidewell::http {

void renderPageStatus(web::Response& w, const Renderer& renderer, std::string_view page, int status,
                      const nlohmann::ordered_json& data) {
  if (auto rendered = renderer.Render(w, page, status, data); !rendered) {
    writePlainError(w, 500, "template rendering failed");
  }
}

}  // namespace tidewell::http
