// The project page: the project's edit form, tags, releases and upload form.
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "base/codec.h"
#include "http/admin/projects.h"
#include "http/router.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

constexpr std::int64_t kMegabyte = 1 << 20;
// Releases on one page of a project's release list.
constexpr std::int64_t kReleasesPerPage = 50;

// The array size must equal the number of rows. With fewer rows the rest would have an empty Code,
// and a request without a status would match it and show a blank message.
constexpr std::array<FlashCode, 11> kProjectFlashes{{
    {"project-created", "success", "Project created. You can now attach tags and upload releases."},
    {"project-updated", "success", "Project details updated."},
    {"project-archived", "success", "Project archived."},
    {"project-restored", "success", "Project restored and active again."},
    {"tag-attached", "success", "Tag attached to the project."},
    {"tag-detached", "success", "Tag detached from the project."},
    {"release-uploaded", "success", "Release uploaded. Metadata, checksum, and storage path were saved."},
    {"release-withdrawn", "success", "Release withdrawn. Clients no longer see it."},
    {"release-restored", "success", "Release restored and visible to clients again."},
    {"release-deleted", "success", "Release deleted together with its artifact file."},
    {"release-notes-saved", "success", "Release notes saved."},
}};

}  // namespace

// Rounds up to whole megabytes: 1048576 bytes give 1 and 1048577 give 2. Zero and negative limits
// give 0.
std::int64_t maxUploadMegabytes(std::int64_t bytes) {
  if (bytes <= 0) return 0;
  // Written so that it cannot overflow near the top of the range.
  return bytes / kMegabyte + (bytes % kMegabyte == 0 ? 0 : 1);
}

// Reads everything from the stores first and returns the first error, so a page is never half
// filled. An empty Action in form or upload means that the caller has nothing to show again, and
// the defaults are filled in from the project and the configuration. With before set, the list
// shows an older page of releases.
base::Result<ProjectDetailPageData> AdminProjects::projectDetailPageData(const web::Request& r, std::int64_t projectID,
                                                                         ProjectFormData form, ReleaseUploadData upload,
                                                                         std::optional<std::int64_t> before) const {
  auto project = store.Projects.GetByID(r.Ctx, projectID);
  if (!project) return base::Fail(project.error());
  auto tags = store.Projects.ListTags(r.Ctx, projectID);
  if (!tags) return base::Fail(tags.error());
  auto available = store.Tags.ListAvailableForProject(r.Ctx, projectID);
  if (!available) return base::Fail(available.error());
  // One more than a page tells whether there are older ones.
  auto projectReleases = store.Releases.ListPageByProjectID(r.Ctx, projectID, kReleasesPerPage + 1, before);
  if (!projectReleases) return base::Fail(projectReleases.error());
  // With 51 rows fetched there is an older page, with 50 there is not. cmp_greater compares the
  // unsigned size with the signed constant without a conversion.
  const bool hasOlder = std::cmp_greater(projectReleases->size(), kReleasesPerPage);
  // Dropping the extra row makes the last release shown the one whose ID starts the next page's
  // link.
  if (hasOlder) projectReleases->pop_back();
  // The newest release, whether active or not, which an older page does not start with.
  std::optional<db::Release> latest;
  if (!before) {
    if (!projectReleases->empty()) latest = projectReleases->front().Release;
  } else {
    // An older page needs a query of its own, for one row and without the cursor.
    auto newest = store.Releases.ListPageByProjectID(r.Ctx, projectID, 1, std::nullopt);
    if (!newest) return base::Fail(newest.error());
    if (!newest->empty()) latest = newest->front().Release;
  }

  // The same window serves the query and the list of days below, so that the rows found line up
  // with the chart's days.
  const db::DayWindow window = analytics::LastDays(downloads.Now(), kChartDays);
  auto daily = store.DownloadStats.DailyForProject(r.Ctx, projectID, window, db::CountedReleases::All);
  if (!daily) return base::Fail(daily.error());
  auto totals = store.DownloadStats.TotalsForProject(r.Ctx, projectID);
  if (!totals) return base::Fail(totals.error());

  ProjectDetailPageData page;
  std::vector<db::DailyDownloads> everyDay;
  // Merges the rows into the full list of days, giving a day without a row zero counts. Both must
  // run oldest first: next moves on only when its day matches, so a row out of order would stop it
  // and leave the following days at zero. With days 1, 2, 3 and rows for 1 and 3, day 2 is filled
  // in and next waits at 3.
  auto next = daily->begin();
  for (std::string& day : analytics::DaysOf(window)) {
    if (next != daily->end() && next->Day == day) {
      everyDay.push_back(std::move(*next++));
    } else {
      everyDay.push_back({.Day = std::move(day)});
    }
  }
  page.Downloads = LayoutDownloadChart(everyDay);
  // Releases that are not among the totals get no entry here.
  for (const db::ReleaseDownloads& t : *totals) page.ReleaseDownloadTotals[t.ReleaseID] = t.Downloads;
  // Assigns only the PageData part, so the chart and totals set above stay as they are.
  static_cast<PageData&>(page) =
      pages.basePageData(r, project->Name, "Protected Admin", project->Name,
                         "Edit project metadata, manage tag assignments, and upload releases with checksums stored "
                         "in SQLite.");
  // A form with an Action is a posted one and keeps what the operator typed. Otherwise the fields
  // come from the stored project, and only the error message is carried over.
  if (form.Action.empty()) {
    form = ProjectFormData{.Action = adminURL({.Area = kProjectsArea, .ID = projectID}),
                           .SubmitLabel = "Save project",
                           .Name = project->Name,
                           .Slug = project->Slug,
                           .Description = project->Description,
                           .Error = std::move(form.Error)};
  }
  if (upload.Action.empty()) upload.Action = adminURL({.Area = kProjectsArea, .ID = projectID, .Action = "releases"});
  // Zero stands for a limit that the caller did not set.
  if (upload.MaxUploadMB == 0) upload.MaxUploadMB = maxUploadMegabytes(config.MaxUploadBytes);

  page.LatestRelease = std::move(latest);
  page.ReleasesAction = adminURL({.Area = kProjectsArea, .ID = projectID, .Action = "releases"});
  // hasOlder means that 50 releases are left after the pop, so back() has an element. The query is
  // appended by hand because AdminURL has no field for it.
  if (hasOlder) {
    page.OlderReleasesURL = adminURL({.Area = kProjectsArea, .ID = projectID}) +
                            "?before=" + std::to_string(projectReleases->back().Release.ID) + "#releases-title";
  }
  if (before) page.NewestReleasesURL = adminURL({.Area = kProjectsArea, .ID = projectID}) + "#releases-title";
  page.AttachTagAction = adminURL({.Area = kProjectsArea, .ID = projectID, .Action = "tags"});
  page.ArchiveAction = adminURL({.Area = kProjectsArea, .ID = projectID, .Action = "archive"});
  // The button asks for the opposite of the current state: an active project offers "archive", an
  // archived one "restore".
  page.ArchiveState = project->IsActive ? "archive" : "restore";
  page.ArchiveLabel = project->IsActive ? "Archive project" : "Restore project";
  // The moves come last, because the name, the active state and the last release's ID are still
  // read above.
  page.Project = std::move(*project);
  page.Form = std::move(form);
  page.Tags = std::move(*tags);
  page.AvailableTags = std::move(*available);
  page.Releases = std::move(*projectReleases);
  page.Upload = std::move(upload);
  return page;
}

void AdminProjects::renderProjectDetailPage(web::Response& w, const web::Request& r, std::int64_t projectID, int status,
                                            ProjectFormData form, ReleaseUploadData upload,
                                            std::optional<FlashMessage> flash) const {
  // The flash comes from the caller here, not from the status query, so a handler can show a
  // posted form again with its own message and status.
  pages.renderDetailPage(w, r, "project_detail", status,
                         projectDetailPageData(r, projectID, std::move(form), std::move(upload)), std::move(flash),
                         "project page failed");
}

void AdminProjects::adminProjectDetail(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  std::optional<std::int64_t> before;
  // A missing or empty value shows the newest releases; one that does not parse is answered as not
  // found instead of being ignored.
  if (const std::string text = r.QueryValue("before"); !text.empty()) {
    before = base::ParseID(text);
    if (!before) return web::NotFound(w, r);
  }
  // The empty form and upload make projectDetailPageData fill both with their defaults. A status
  // code that is not in the table shows no flash.
  pages.renderDetailPage(w, r, "project_detail", 200, projectDetailPageData(r, *projectID, {}, {}, before),
                         flashFor(kProjectFlashes, r.QueryValue("status")), "project page failed");
}

}  // namespace tidewell::http
