/*
 * Builds the dashboard's JSON by extending the common page object, made for the name "dashboard",
 * with the page's links and its list of metrics.
 */
#include "http/admin/dashboard.h"

#include "http/render/record_json.h"

namespace tidewell::http {

nlohmann::ordered_json ToJSON(const DashboardMetric& metric) {
  return {{"Label", metric.Label}, {"Value", metric.Value}, {"Description", metric.Description}};
}

nlohmann::ordered_json ToJSON(const DashboardPageData& page) {
  nlohmann::ordered_json j = ToJSON(static_cast<const PageData&>(page), "dashboard");
  j["Links"] = ToJSON(page.Links);
  j["Metrics"] = ListJSON(page.Metrics);
  return j;
}

}  // namespace tidewell::http
