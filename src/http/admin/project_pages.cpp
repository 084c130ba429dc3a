/*
 * Builds the JSON that the project list, the project form and the project detail page are rendered
 * from. Each page overload starts with the shared PageData members, reached by casting the page to
 * its base so that the base overload is chosen and not the same one again, then appends its own
 * keys. The nested upload form has an overload of its own. Ordered JSON keeps the keys in the
 * order they are assigned.
 */
#include "http/admin/project_pages.h"

#include "http/render/record_json.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kSection = "projects";

}  // namespace

Json ToJSON(const ReleaseUploadData& upload) {
  Json j = Json::object();
  j["Action"] = upload.Action;
  j["Version"] = upload.Version;
  j["Build"] = upload.Build;
  j["Platform"] = upload.Platform;
  j["ReleaseNotes"] = upload.ReleaseNotes;
  j["Error"] = upload.Error;
  j["MaxUploadMB"] = upload.MaxUploadMB;
  return j;
}

Json ToJSON(const ProjectsPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  j["Projects"] = ListJSON(page.Projects);
  return j;
}

Json ToJSON(const ProjectFormPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  j["Form"] = ToJSON(page.Form);
  return j;
}

Json ToJSON(const ProjectDetailPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  j["Project"] = ToJSON(page.Project);
  j["Form"] = ToJSON(page.Form);
  j["Tags"] = ListJSON(page.Tags);
  j["AvailableTags"] = ListJSON(page.AvailableTags);
  j["Releases"] = ListJSON(page.Releases);
  for (Json& item : j["Releases"]) {
    // The id is read back from the JSON just written, so this loop depends on ListJSON nesting
    // each release under "Release" with an integer "ID". Releases without an entry in the totals
    // get 0, so "Downloads" is present on each item.
    const auto total = page.ReleaseDownloadTotals.find(item["Release"]["ID"].get<std::int64_t>());
    item["Downloads"] = total == page.ReleaseDownloadTotals.end() ? 0 : total->second;
  }
  j["LatestRelease"] = page.LatestRelease ? ToJSON(*page.LatestRelease) : Json(nullptr);
  j["ReleasesAction"] = page.ReleasesAction;
  j["OlderReleasesURL"] = page.OlderReleasesURL;
  j["NewestReleasesURL"] = page.NewestReleasesURL;
  j["AttachTagAction"] = page.AttachTagAction;
  j["ArchiveAction"] = page.ArchiveAction;
  j["ArchiveState"] = page.ArchiveState;
  j["ArchiveLabel"] = page.ArchiveLabel;
  j["Upload"] = ToJSON(page.Upload);
  // The upload form starts open where it is what the operator needs next:
  // no release yet, or a failed upload to correct.
  j["UploadOpen"] = !page.LatestRelease || !page.Upload.Error.empty();
  j["DownloadChart"] = ToJSON(page.Downloads);
  return j;
}

}  // namespace tidewell::http
