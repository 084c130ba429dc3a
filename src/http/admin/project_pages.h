// The data of the project pages: "projects", "project_form" and
// "project_detail" (with its release upload form).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/records.h"
#include "http/admin/catalog_form.h"
#include "http/admin/download_chart.h"
#include "http/render/page_data.h"

namespace tidewell::http {

struct ProjectsPageData : PageData {
  std::vector<db::ProjectListItem> Projects;
};

// The create and edit form of a project.
using ProjectFormData = CatalogFormData;

struct ProjectFormPageData : PageData {
  ProjectFormData Form;
};

// The release upload form of a project page.
struct ReleaseUploadData {
  std::string Action;
  std::string Version;
  std::string Build;
  std::string ReleaseNotes;
  std::string Error;
  std::int64_t MaxUploadMB = 0;
  std::string Platform = {};
};

struct ProjectDetailPageData : PageData {
  db::Project Project;
  ProjectFormData Form;                       // the edit form
  std::vector<db::Tag> Tags;                  // attached to the project
  std::vector<db::Tag> AvailableTags;         // not attached
  std::vector<db::ReleaseListItem> Releases;  // one page, newest first
  std::optional<db::Release> LatestRelease;   // the project's newest, active or not
  std::string ReleasesAction;                 // each release's actions are below it
  std::string OlderReleasesURL;               // "" on the last page
  std::string NewestReleasesURL;              // "" on the first page
  std::string AttachTagAction;
  std::string ArchiveAction;
  std::string ArchiveState;  // "archive" or "restore"
  std::string ArchiveLabel;
  ReleaseUploadData Upload;
  DownloadChart Downloads;                                     // the last kChartDays days
  std::map<std::int64_t, std::int64_t> ReleaseDownloadTotals;  // release id: downloads on every day
};

// The fields in order under their names.
[[nodiscard]] nlohmann::ordered_json ToJSON(const ReleaseUploadData& upload);

// The PageData members (Section "projects" unless set), then the page's own
// fields in order; records as record_json.h writes them, an absent
// LatestRelease as null, each release with its "Downloads" total, the chart
// as "DownloadChart". The project page adds UploadOpen: whether the upload
// form starts unfolded (no release yet, or an upload error to show).
[[nodiscard]] nlohmann::ordered_json ToJSON(const ProjectsPageData& page);
[[nodiscard]] nlohmann::ordered_json ToJSON(const ProjectFormPageData& page);
[[nodiscard]] nlohmann::ordered_json ToJSON(const ProjectDetailPageData& page);

}  // namespace tidewell::http
