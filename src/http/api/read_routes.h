// The read routes of the client API: the projects a key may see, their
// latest releases, release metadata and artifact downloads. They run behind
// APIKeyCheck (key_check.h).
#pragma once

#include <cstdint>

#include "apikeys/service.h"
#include "base/error.h"
#include "base/log.h"
#include "db/records.h"
#include "db/store.h"
#include "releases/service.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// A release a key may see, with its project.
struct accessibleRelease {
  db::Project Project;
  db::Release Release;
};

struct ClientReadRoutes {
  const base::Logger& logger;
  const db::Store& store;
  const apikeys::Service& apiKeys;
  const releases::Service& releases;

  // GET /api/v1/projects: the active projects the key may see, by name.
  void apiAccessibleProjects(web::Response& w, web::Request& r) const;
  // GET /api/v1/projects/{projectSlug}/releases/latest: the project and its newest active release.
  void apiLatestRelease(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}: the release and its project.
  void apiReleaseMetadata(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}/download: the artifact, with ranges and
  // conditional requests against the release's update time.
  void apiReleaseDownload(web::Response& w, web::Request& r) const;

 private:
  // The active project of the route's projectSlug that key may see. ErrNotFound
  // for a blank, unknown, archived or hidden one; the lookup's own errors
  // unchanged; "check project access: %w".
  [[nodiscard]] base::Result<db::Project> accessibleProjectBySlug(const web::Request& r, const db::APIKey& key) const;
  // The active release of the route's releaseID and its project, when the
  // project is active and key may see it. errInvalidReleaseID for an id that is
  // not a positive integer; ErrNotFound for a missing or hidden one; the
  // lookups' own errors unchanged; "check release project access: %w".
  [[nodiscard]] base::Result<accessibleRelease> accessibleReleaseByID(const web::Request& r,
                                                                      const db::APIKey& key) const;
  // The lookups of accessibleReleaseByID, in one database visit.
  [[nodiscard]] base::Result<accessibleRelease> lookUpAccessibleRelease(const web::Request& r, const db::APIKey& key,
                                                                        std::int64_t id) const;
};

}  // namespace tidewell::http
