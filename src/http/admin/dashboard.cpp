/*
 * Gathers the figures for the admin home page and renders them from one JSON object. adminHome
 * runs four store lookups in turn, and the first that fails ends the request with a server error,
 * before any page data is built. It then fills a DashboardPageData, whose ToJSON puts the shared
 * page members first and the dashboard's own after them.
 */
#include "http/admin/dashboard.h"

#include <string>

#include "http/admin/download_chart.h"
#include "http/render/record_json.h"

namespace tidewell::http {

nlohmann::ordered_json ToJSON(const DashboardMetric& metric) {
  // A braced list of pairs that each start with a string becomes a JSON object, not an array.
  return {{"Label", metric.Label}, {"Value", metric.Value}, {"Description", metric.Description}};
}

DashboardSigningKey DashboardSigningKeyOf(const signing::PublicKey& key) {
  return {.KeyID = signing::KeyIDHex(key.id),
          .Minisign = signing::MinisignPublicKeyLine(key),
          .Tauri = signing::TauriPublicKey(key),
          .Sparkle = signing::SparklePublicKey(key)};
}

nlohmann::ordered_json ToJSON(const DashboardPageData& page) {
  // The cast selects the shared base part; the dashboard's own members are then added to the
  // object this returns.
  nlohmann::ordered_json j = ToJSON(static_cast<const PageData&>(page), "dashboard");
  j["Links"] = ToJSON(page.Links);
  j["Metrics"] = ListJSON(page.Metrics);
  // ordered_json keeps the order of insertion, so setting null first gives the member its place
  // and leaves it present when there is no key to show.
  j["Signing"] = nullptr;
  if (page.Signing) {
    j["Signing"] = {{"KeyID", page.Signing->KeyID},
                    {"Minisign", page.Signing->Minisign},
                    {"Tauri", page.Signing->Tauri},
                    {"Sparkle", page.Signing->Sparkle}};
  }
  j["TopProjects"] = TopProjectsJSON(page.TopProjects);
  return j;
}

void AdminDashboard::adminHome(web::Response& w, web::Request& r) const {
  auto projects = store.Projects.List(r.Ctx);
  if (!projects) return pages.serverError(w, r, "project summary lookup failed", projects.error());
  auto tags = store.Tags.List(r.Ctx);
  if (!tags) return pages.serverError(w, r, "tag summary lookup failed", tags.error());
  auto keys = store.APIKeys.List(r.Ctx);
  if (!keys) return pages.serverError(w, r, "api key summary lookup failed", keys.error());
  // With 7 days the window is today and the six days before it, and at most 5 projects are asked
  // for.
  auto top =
      store.DownloadStats.TopProjects(r.Ctx, analytics::LastDays(downloads.Now(), kTopProjectDays), kTopProjects);
  if (!top) return pages.serverError(w, r, "top projects lookup failed", top.error());

  // The list counts active releases only, archived projects included.
  std::int64_t releaseTotal = 0;
  // Projects with 3, 0 and 2 active releases give 5.
  for (const db::ProjectListItem& item : *projects) releaseTotal += item.ReleaseCount;

  DashboardPageData page;
  // Assigns the base part alone; Metrics, Links, TopProjects and Signing are filled below.
  static_cast<PageData&>(page) =
      pages.basePageData(r, "Admin Dashboard", "Protected Admin", "Admin Dashboard",
                         "Projects, tags, releases, and API keys now feed the client update API so admins can complete "
                         "the end-to-end product flow in one workspace.");
  page.Metrics = {
      {"Projects", std::to_string(projects->size()), "Active and archived projects available for management."},
      {"Tags", std::to_string(tags->size()), "Reusable labels ready for project assignment and future access scopes."},
      {"Releases", std::to_string(releaseTotal), "Stored release records with checksum and disk path metadata."},
      {"API Keys", std::to_string(keys->size()), "Hashed client credentials with permission flags and scope rules."},
  };
  page.Links = {
      {"Manage projects", "/admin/projects",
       "Open project detail pages to edit metadata, attach tags, upload releases, and inspect client metadata or "
       "download paths."},
      {"Manage tags", "/admin/tags", "Create tags once and reuse them across projects from the same protected UI."},
      {"Manage API keys", "/admin/api-keys",
       "Generate, revoke, and scope client credentials, then copy the bearer-authenticated client API flow."},
      {"Client API", "/api/v1",
       "Public JSON index for accessible projects, latest release metadata, release metadata, and authenticated "
       "downloads."},
  };
  page.TopProjects = std::move(*top);
  // Without a signing key, Signing stays empty and becomes null in the JSON.
  if (signingKey != nullptr) page.Signing = DashboardSigningKeyOf(signingKey->Public());
  pages.render(w, r, "admin", 200, ToJSON(page));
}

}  // namespace tidewell::http
