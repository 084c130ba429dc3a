// The admin dashboard: its handler and its data (the "admin" template).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/store.h"
#include "http/admin/pages.h"
#include "http/render/page_data.h"
#include "web/request.h"
#include "web/response.h"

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

struct AdminDashboard {
  const AdminPages& pages;
  const db::Store& store;

  // GET /admin: counts of projects, tags, active releases and API keys, and
  // the links to the admin areas.
  void adminHome(web::Response& w, web::Request& r) const;
};

}  // namespace tidewell::http
