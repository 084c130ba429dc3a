#include <array>
#include <string>
#include <utility>

#include "db/errors.h"
#include "http/admin/projects.h"
#include "http/handler.h"
#include "http/render/renderer.h"
#include "http/router.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

constexpr std::int64_t kMegabyte = 1 << 20;

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFlashes{{
    {"project-created", "Project created. You can now attach tags and upload releases."},
    {"project-updated", "Project details updated."},
    {"project-archived", "Project archived."},
    {"project-restored", "Project restored and active again."},
    {"tag-attached", "Tag attached to the project."},
    {"tag-detached", "Tag detached from the project."},
    {"release-uploaded", "Release uploaded. Metadata, checksum, and storage path were saved."},
}};

// A project page that could not be built: 404 "404 page not found" for
// ErrNotFound, else 500 "project page failed".
void renderProjectDetailError(const handler& h, web::Response& w, const web::Request& r, const base::Error& err) {
  if (base::Is(err, db::ErrNotFound)) return web::TextError(w, 404, "404 page not found");
  h.serverError(w, r, "project page failed", err);
}

}  // namespace

std::int64_t maxUploadMegabytes(std::int64_t bytes) {
  if (bytes <= 0) return 0;
  // Written so that it cannot overflow near the top of the range.
  return bytes / kMegabyte + (bytes % kMegabyte == 0 ? 0 : 1);
}

std::optional<FlashMessage> projectDetailFlash(std::string_view status) {
  for (const auto& [code, message] : kFlashes) {
    if (code == status) return FlashMessage{.Kind = "success", .Message = std::string(message)};
  }
  return std::nullopt;
}

base::Result<ProjectDetailPageData> handler::projectDetailPageData(const web::Request& r, std::int64_t projectID,
                                                                   ProjectFormData form,
                                                                   ReleaseUploadData upload) const {
  auto project = store.Projects.GetByID(r.Ctx, projectID);
  if (!project) return base::Fail(project.error());
  auto tags = store.Projects.ListTags(r.Ctx, projectID);
  if (!tags) return base::Fail(tags.error());
  auto available = store.Tags.ListAvailableForProject(r.Ctx, projectID);
  if (!available) return base::Fail(available.error());
  auto releases = store.Releases.ListByProjectID(r.Ctx, projectID);
  if (!releases) return base::Fail(releases.error());

  const std::string path = "/admin/projects/" + std::to_string(projectID);
  ProjectDetailPageData page;
  static_cast<PageData&>(page) =
      basePageData(r, project->Name, "Protected Admin", project->Name,
                   "Edit project metadata, manage tag assignments, and upload releases with checksums stored in "
                   "SQLite.");
  if (form.Action.empty()) {
    form = ProjectFormData{.Action = path,
                           .SubmitLabel = "Save project",
                           .Name = project->Name,
                           .Slug = project->Slug,
                           .Description = project->Description,
                           .Error = std::move(form.Error)};
  }
  if (upload.Action.empty()) upload.Action = path + "/releases";
  if (upload.MaxUploadMB == 0) upload.MaxUploadMB = maxUploadMegabytes(config.MaxUploadBytes);

  // The newest release, whether active or not.
  if (!releases->empty()) page.LatestRelease = releases->front().Release;
  page.AttachTagAction = path + "/tags";
  page.ArchiveAction = path + "/archive";
  page.ArchiveState = project->IsActive ? "archive" : "restore";
  page.ArchiveLabel = project->IsActive ? "Archive project" : "Restore project";
  page.Project = std::move(*project);
  page.Form = std::move(form);
  page.Tags = std::move(*tags);
  page.AvailableTags = std::move(*available);
  page.Releases = std::move(*releases);
  page.Upload = std::move(upload);
  return page;
}

void handler::renderProjectDetailPage(web::Response& w, const web::Request& r, std::int64_t projectID, int status,
                                      ProjectFormData form, ReleaseUploadData upload) const {
  auto page = projectDetailPageData(r, projectID, std::move(form), std::move(upload));
  if (!page) return renderProjectDetailError(*this, w, r, page.error());
  renderPageStatus(w, r, logger, renderer, "project_detail", status, ToJSON(*page));
}

void handler::renderProjectDetailPageWithFlash(web::Response& w, const web::Request& r, std::int64_t projectID,
                                               int status, std::string kind, std::string message) const {
  auto page = projectDetailPageData(r, projectID, {}, {});
  if (!page) return renderProjectDetailError(*this, w, r, page.error());
  page->Flash = FlashMessage{.Kind = std::move(kind), .Message = std::move(message)};
  renderPageStatus(w, r, logger, renderer, "project_detail", status, ToJSON(*page));
}

void handler::adminProjectDetail(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  auto page = projectDetailPageData(r, *projectID, {}, {});
  if (!page) return renderProjectDetailError(*this, w, r, page.error());
  page->Flash = projectDetailFlash(r.QueryValue("status"));
  renderPageStatus(w, r, logger, renderer, "project_detail", 200, ToJSON(*page));
}

}  // namespace tidewell::http
