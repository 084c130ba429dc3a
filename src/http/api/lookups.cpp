/*
 * Resolves the project or release that a route names into records the key may see. The two public
 * lookups check the route parameter first, then run their helper inside one VisitReading callback,
 * which leaves its result in a captured variable. Two outcomes stay apart: visited says whether
 * the visit itself worked, found what the lookup gave.
 */
#include "http/api/lookups.h"

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "db/errors.h"
#include "http/api/errors.h"
#include "http/router.h"
#include "releases/service.h"

namespace tidewell::http {

namespace {

base::Result<db::Project> findProjectBySlug(const web::Request& r, const db::Store& store,
                                            const apikeys::Service& apiKeys, const db::APIKey& key,
                                            std::string_view slug) {
  base::Result<db::Project> project = store.Projects.GetBySlug(r.Ctx, slug);
  if (!project) return project;
  // An inactive project and a forbidden one end in the same error, so a caller cannot learn from
  // it that the slug exists.
  if (!project->IsActive) return base::Fail(db::ErrNotFound);
  const base::Result<bool> allowed = apiKeys.CanAccessProject(r.Ctx, key, project->ID);
  if (!allowed) return base::Fail("check project access", allowed);
  if (!*allowed) return base::Fail(db::ErrNotFound);
  return project;
}

base::Result<accessibleRelease> findReleaseByID(const web::Request& r, const db::Store& store,
                                                const apikeys::Service& apiKeys, const db::APIKey& key, std::int64_t id,
                                                WithdrawnReleases withdrawn) {
  base::Result<db::Release> release = store.Releases.GetByID(r.Ctx, id);
  if (!release) return base::Fail(release.error());
  // Found lifts only this check: the release's project must still be active and open to the key.
  if (!release->IsActive && withdrawn == WithdrawnReleases::Hidden) return base::Fail(db::ErrNotFound);
  // Access is granted by project, so the release has to be read first to learn which project to
  // check.
  base::Result<db::Project> project = store.Projects.GetByID(r.Ctx, release->ProjectID);
  if (!project) return base::Fail(project.error());
  if (!project->IsActive) return base::Fail(db::ErrNotFound);
  const base::Result<bool> allowed = apiKeys.CanAccessProject(r.Ctx, key, project->ID);
  if (!allowed) return base::Fail("check release project access", allowed);
  if (!*allowed) return base::Fail(db::ErrNotFound);
  return accessibleRelease{std::move(*project), std::move(*release)};
}

}  // namespace

base::Result<db::Project> accessibleProjectBySlug(const web::Request& r, const db::Store& store,
                                                  const apikeys::Service& apiKeys, const db::APIKey& key) {
  const std::string_view slug = base::TrimSpace(r.Param("projectSlug"));
  if (slug.empty()) return base::Fail(db::ErrNotFound);
  // A starting value that the callback overwrites; it is returned only after a visit that
  // succeeded.
  base::Result<db::Project> found = base::Fail(db::ErrNotFound);
  // The project and its access wait for the connection once.
  auto visited = store.DB->VisitReading(r.Ctx, [&] { found = findProjectBySlug(r, store, apiKeys, key, slug); });
  if (!visited) return base::Fail(visited.error());
  return found;
}

base::Result<accessibleRelease> accessibleReleaseByID(const web::Request& r, const db::Store& store,
                                                      const apikeys::Service& apiKeys, const db::APIKey& key,
                                                      WithdrawnReleases withdrawn) {
  const base::Result<std::int64_t> id = routeID(r, "releaseID");
  // A malformed id gets its own error and never reaches the database.
  if (!id) return base::Fail(errInvalidReleaseID);
  base::Result<accessibleRelease> found = base::Fail(db::ErrNotFound);
  // Three lookups in a row: they wait for the connection once.
  auto visited =
      store.DB->VisitReading(r.Ctx, [&] { found = findReleaseByID(r, store, apiKeys, key, *id, withdrawn); });
  if (!visited) return base::Fail(visited.error());
  return found;
}

// The result has two levels: unexpected for an invalid platform, and an empty optional for a
// parameter that was not given. Callers must test the outer one first.
std::expected<std::optional<std::string>, bool> platformQuery(const web::Request& r) {
  const auto asked = r.Query().find("platform");
  // Of a repeated parameter only the first value counts, so platform=a&platform=b asks for a and b
  // is not even validated.
  if (asked == r.Query().end() || asked->second.empty()) return std::nullopt;
  const std::string& platform = asked->second.front();
  if (!releases::IsValidPlatform(platform)) return std::unexpected(false);
  return platform;
}

}  // namespace tidewell::http
