// The admin dashboard: its handler and its data (the "admin" template).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analytics/download_counter.h"
#include "db/store.h"
#include "http/admin/pages.h"
#include "http/render/page_data.h"
#include "signing/key.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// One figure of the dashboard; Value is a decimal integer as text.
struct DashboardMetric {
  std::string Label;
  std::string Value;
  std::string Description;
};

// The public key that releases are signed with, in the forms that verifiers take.
struct DashboardSigningKey {
  std::string KeyID;     // as minisign prints it
  std::string Minisign;  // the "RW..." line
  std::string Tauri;     // base64 of the .pub file
  std::string Sparkle;   // base64 of the 32 raw bytes
};

// The forms of key.
[[nodiscard]] DashboardSigningKey DashboardSigningKeyOf(const signing::PublicKey& key);

struct DashboardPageData : PageData {
  std::vector<PageLink> Links;
  std::vector<DashboardMetric> Metrics;
  std::optional<DashboardSigningKey> Signing = std::nullopt;  // none when releases are not signed
  std::vector<db::ProjectDownloads> TopProjects = {};         // the last kTopProjectDays days, most downloaded first
};

// The dashboard's window of top projects, today included, and how many it lists.
inline constexpr int kTopProjectDays = 7;
inline constexpr std::int64_t kTopProjects = 5;

// {"Label", "Value", "Description"}.
[[nodiscard]] nlohmann::ordered_json ToJSON(const DashboardMetric& metric);

// The PageData members (Section "dashboard" unless set), then Links, Metrics
// and Signing ({"KeyID", "Minisign", "Tauri", "Sparkle"}, or null), then
// TopProjects (TopProjectsJSON).
[[nodiscard]] nlohmann::ordered_json ToJSON(const DashboardPageData& page);

struct AdminDashboard {
  const AdminPages& pages;
  const db::Store& store;
  // Null when releases are not signed.
  const signing::SigningKey* signingKey;
  // Its clock dates the top projects' window.
  const analytics::DownloadCounter& downloads;

  // GET /admin: counts of projects, tags, active releases and API keys, the
  // links to the admin areas, the public signing key and the most downloaded
  // projects of the last days ("top projects lookup failed").
  void adminHome(web::Response& w, web::Request& r) const;
};

}  // namespace tidewell::http
