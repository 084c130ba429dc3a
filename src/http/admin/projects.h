// The project pages of the admin tree: the list, the creation form, each
// project's page with its tags, and the release upload form on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "analytics/download_counter.h"
#include "base/error.h"
#include "base/reader.h"
#include "config/config.h"
#include "db/store.h"
#include "http/admin/pages.h"
#include "http/admin/project_pages.h"
#include "releases/service.h"
#include "web/multipart.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// bytes in MiB, rounded up; 0 for 0 or less.
[[nodiscard]] std::int64_t maxUploadMegabytes(std::int64_t bytes);

// True when err is, or wraps, the body limit's "request body too large".
[[nodiscard]] bool isMaxBytesError(const base::Error& err);

// Project routes answer 404 "404 page not found" for a bad or unknown
// {projectID}; form posts redirect (303) with a status code the page shows.
struct AdminProjects {
  const config::Config& config;
  const AdminPages& pages;
  const db::Store& store;
  const releases::Service& releases;
  // Its clock dates the download chart's days.
  const analytics::DownloadCounter& downloads;

  // GET /admin/projects: every project, archived ones included.
  void adminProjects(web::Response& w, web::Request& r) const;
  // GET /admin/projects/new: the empty creation form.
  void adminProjectNew(web::Response& w, web::Request& r) const;
  // POST /admin/projects: creates a project and redirects (303) to its page;
  // 400 form page on a validation message, 409 when the slug is taken.
  void adminProjectCreate(web::Response& w, web::Request& r) const;
  // GET /admin/projects/{projectID}: the project page with the flash named by
  // the "status" query.
  void adminProjectDetail(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}: saves name, slug and description and
  // redirects (303); 400 or 409 project page otherwise.
  void adminProjectUpdate(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}/archive: "state" archive or restore, then 303.
  void adminProjectArchive(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}/tags: attaches "tag_id", then 303; 400
  // project page with an error flash for a bad or vanished tag.
  void adminProjectAttachTag(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}/tags/{tagID}/detach: removes the link
  // (if any), then 303.
  void adminProjectDetachTag(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}/releases: stores the multipart upload and
  // redirects (303) to the project page; 400 or 409 page with the submitted
  // values and a message otherwise, 404 for an unknown project.
  void adminProjectUploadRelease(web::Response& w, web::Request& r) const;
  // POST /admin/projects/{projectID}/releases/{releaseID}/withdraw and
  // .../restore: sets the release inactive or active, then 303. The release
  // actions answer 404 for a release of another project.
  void adminReleaseWithdraw(web::Response& w, web::Request& r) const;
  void adminReleaseRestore(web::Response& w, web::Request& r) const;
  // POST .../releases/{releaseID}/delete: removes the row and its artifact
  // (releases::Service::Delete), then 303.
  void adminReleaseDelete(web::Response& w, web::Request& r) const;
  // POST .../releases/{releaseID}/notes: replaces the notes with
  // "release_notes", then 303; 400 project page with the upload's message for
  // notes that are not storable text.
  void adminReleaseNotes(web::Response& w, web::Request& r) const;

 private:
  // The creation form page with form and status.
  void renderProjectFormPage(web::Response& w, const web::Request& r, int status, ProjectFormData form) const;
  // The project page: the edit form from the project unless form has an
  // Action, upload's Action and MaxUploadMB filled when they are unset, and
  // the page of releases after the release before (from the newest without).
  // Errors: the first failing lookup's, unchanged (ErrNotFound for an unknown project).
  [[nodiscard]] base::Result<ProjectDetailPageData> projectDetailPageData(
      const web::Request& r, std::int64_t projectID, ProjectFormData form, ReleaseUploadData upload,
      std::optional<std::int64_t> before = {}) const;
  // The release of the route's {releaseID} when it belongs to projectID;
  // otherwise answers (404, or 500 when the lookup failed) and gives none.
  [[nodiscard]] std::optional<db::Release> projectRelease(web::Response& w, web::Request& r,
                                                          std::int64_t projectID) const;
  // The withdraw and restore routes.
  void setReleaseActive(web::Response& w, web::Request& r, bool active) const;
  // The project page with status and flash (AdminPages::renderDetailPage).
  void renderProjectDetailPage(web::Response& w, const web::Request& r, std::int64_t projectID, int status,
                               ProjectFormData form, ReleaseUploadData upload,
                               std::optional<FlashMessage> flash = std::nullopt) const;
  // Stores the open file part through the release service for the signed-in
  // user. Errors: the service's, unchanged.
  [[nodiscard]] base::Result<releases::UploadResult> handleReleaseUpload(const web::Request& r, std::int64_t projectID,
                                                                         std::unique_ptr<base::Reader> file,
                                                                         const web::MultipartFile& part,
                                                                         const ReleaseUploadData& upload) const;
};

}  // namespace tidewell::http
