// The data of the admin dashboard ("admin" template).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http/render/page_data.h"

namespace tidewell::http {

// One figure of the dashboard; Value is a decimal integer as text.
struct DashboardMetric {
  std::string Label;
  std::string Value;
  std::string Description;
};

struct DashboardPageData : PageData {
  std::vector<PageLink> Links;
  std::vector<DashboardMetric> Metrics;
};

// {"Label", "Value", "Description"}.
[[nodiscard]] nlohmann::ordered_json ToJSON(const DashboardMetric& metric);

// The PageData members (Section "dashboard" unless set), then Links and Metrics.
[[nodiscard]] nlohmann::ordered_json ToJSON(const DashboardPageData& page);

}  // namespace tidewell::http
