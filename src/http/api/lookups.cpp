#include "http/api/lookups.h"

#include "base/text.h"
#include "db/errors.h"
#include "http/api/errors.h"
#include "http/router.h"

namespace tidewell::http {

base::Result<db::Project> accessibleProjectBySlug(const web::Request& r, const db::Store& store,
                                                  const apikeys::Service& apiKeys, const db::APIKey& key) {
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

base::Result<accessibleRelease> accessibleReleaseByID(const web::Request& r, const db::Store& store,
                                                      const apikeys::Service& apiKeys, const db::APIKey& key,
                                                      WithdrawnReleases withdrawn) {
  const base::Result<std::int64_t> id = routeID(r, "releaseID");
  if (!id) return base::Fail(errInvalidReleaseID);
  // Three lookups in a row: they wait for the connection once.
  const db::KeptConnection kept = store.DB->Keep();
  base::Result<db::Release> release = store.Releases.GetByID(r.Ctx, *id);
  if (!release) return base::Fail(release.error());
  if (!release->IsActive && withdrawn == WithdrawnReleases::Hidden) return base::Fail(db::ErrNotFound);
  base::Result<db::Project> project = store.Projects.GetByID(r.Ctx, release->ProjectID);
  if (!project) return base::Fail(project.error());
  if (!project->IsActive) return base::Fail(db::ErrNotFound);
  const base::Result<bool> allowed = apiKeys.CanAccessProject(r.Ctx, key, project->ID);
  if (!allowed) return base::Fail("check release project access", allowed);
  if (!*allowed) return base::Fail(db::ErrNotFound);
  return accessibleRelease{std::move(*project), std::move(*release)};
}

}  // namespace tidewell::http
