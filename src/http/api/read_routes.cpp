#include "http/api/read_routes.h"

#include <memory>
#include <string>

#include "apikeys/auth_state.h"
#include "base/text.h"
#include "db/errors.h"
#include "http/api/errors.h"
#include "http/api/key_check.h"
#include "http/api/payload.h"
#include "http/render/json_response.h"
#include "http/router.h"
#include "http/server_error.h"
#include "mime/media_type.h"
#include "web/serve_file.h"

namespace tidewell::http {

base::Result<db::Project> ClientReadRoutes::accessibleProjectBySlug(const web::Request& r,
                                                                    const db::APIKey& key) const {
  const std::string_view slug = base::TrimSpace(r.Param("projectSlug"));
  if (slug.empty()) return base::Fail(db::ErrNotFound);
  base::Result<db::Project> project = store.Projects.GetBySlug(r.Ctx, slug);
  if (!project) return project;
  if (!project->IsActive) return base::Fail(db::ErrNotFound);
  const base::Result<bool> allowed = apiKeys.CanAccessProject(r.Ctx, key, project->ID);
  if (!allowed) return base::Fail("check project access", allowed);
  if (!*allowed) return base::Fail(db::ErrNotFound);
  return project;
}

base::Result<accessibleRelease> ClientReadRoutes::accessibleReleaseByID(const web::Request& r,
                                                                        const db::APIKey& key) const {
  const base::Result<std::int64_t> id = routeID(r, "releaseID");
  if (!id) return base::Fail(errInvalidReleaseID);
  base::Result<accessibleRelease> found = base::Fail(db::ErrNotFound);
  // Three lookups in a row: they wait for the connection once.
  auto visited = store.DB->VisitReading(r.Ctx, [&] { found = lookUpAccessibleRelease(r, key, *id); });
  if (!visited) return base::Fail(visited.error());
  return found;
}

base::Result<accessibleRelease> ClientReadRoutes::lookUpAccessibleRelease(const web::Request& r, const db::APIKey& key,
                                                                          std::int64_t id) const {
  base::Result<db::Release> release = store.Releases.GetByID(r.Ctx, id);
  if (!release) return base::Fail(release.error());
  if (!release->IsActive) return base::Fail(db::ErrNotFound);
  base::Result<db::Project> project = store.Projects.GetByID(r.Ctx, release->ProjectID);
  if (!project) return base::Fail(project.error());
  if (!project->IsActive) return base::Fail(db::ErrNotFound);
  const base::Result<bool> allowed = apiKeys.CanAccessProject(r.Ctx, key, project->ID);
  if (!allowed) return base::Fail("check release project access", allowed);
  if (!*allowed) return base::Fail(db::ErrNotFound);
  return accessibleRelease{std::move(*project), std::move(*release)};
}

void ClientReadRoutes::apiAccessibleProjects(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<std::vector<db::Project>> projects = apiKeys.ListAccessibleProjects(r.Ctx, *key);
  if (!projects) return apiServerError(logger, w, r, "project listing failed", projects.error());
  writeEncodedJSON(w, 200, projectList(*projects));
}

void ClientReadRoutes::apiLatestRelease(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  base::Result<db::Project> project = base::Fail(db::ErrNotFound);
  base::Result<db::Release> release = base::Fail(db::ErrNotFound);
  // Three lookups in a row: they wait for the connection once.
  auto visited = store.DB->VisitReading(r.Ctx, [&] {
    project = accessibleProjectBySlug(r, *key);
    if (project) release = store.Releases.GetLatestByProjectID(r.Ctx, project->ID);
  });
  if (!visited) project = base::Fail(visited.error());
  if (!project) return writeClientResourceError(w, r, logger, &project.error(), "project lookup failed");
  if (!release) {
    if (base::Is(release.error(), db::ErrNotFound)) return writeJSONError(w, 404, "release not found");
    return apiServerError(logger, w, r, "release lookup failed", release.error());
  }
  writeEncodedJSON(w, 200, releaseView(*project, *release));
}

void ClientReadRoutes::apiReleaseMetadata(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<accessibleRelease> found = accessibleReleaseByID(r, *key);
  if (!found) return writeClientResourceError(w, r, logger, &found.error(), "release lookup failed");
  writeEncodedJSON(w, 200, releaseView(found->Project, found->Release));
}

void ClientReadRoutes::apiReleaseDownload(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<accessibleRelease> found = accessibleReleaseByID(r, *key);
  if (!found) return writeClientResourceError(w, r, logger, &found.error(), "release lookup failed");
  const db::Release& release = found->Release;
  base::Result<releases::ArtifactFile> artifact = releases.Artifact(release.StoragePath);
  if (!artifact) {
    if (base::Is(artifact.error(), db::ErrNotFound)) return writeJSONError(w, 404, "release not found");
    logServerError(logger, r, "artifact open failed", artifact.error(),
                   {{"release_id", release.ID}, {"storage_path", release.StoragePath}});
    return writeJSONError(w, 500, "artifact download failed");
  }
  // From here the descriptor belongs to the answer's file ranges: it is closed
  // with the last of them, or at the end of this scope when none is sent (304, 416).
  auto file = std::make_shared<web::FileHandle>(std::move(artifact->File));

  const std::string disposition = mime::FormatMediaType("attachment", {{"filename", release.Filename}});
  if (!disposition.empty()) w.Header().Set("Content-Disposition", disposition);
  w.Header().Set("Content-Type", release.ContentType);
  w.Header().Set("X-Content-Type-Options", "nosniff");
  web::ServeContent(w, r, release.Filename, release.UpdatedAt, std::move(file), artifact->Size);
}

}  // namespace tidewell::http
