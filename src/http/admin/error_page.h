// The data of the "error" page: what a browser sees instead of the admin
// tree's plain-text refusals.
#pragma once

#include <nlohmann/json.hpp>

#include "http/render/page_data.h"

namespace tidewell::http {

struct ErrorPageData : PageData {
  int Status = 0;
};

// The PageData members, then Status.
[[nodiscard]] nlohmann::ordered_json ToJSON(const ErrorPageData& page);

}  // namespace tidewell::http
