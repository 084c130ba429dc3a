// The read routes of the client API: the projects a key may see, their
// releases page by page and the latest one, release metadata and artifact
// downloads. They run behind APIKeyCheck (key_check.h).
#pragma once

#include <cstdint>

#include "apikeys/service.h"
#include "base/error.h"
#include "base/log.h"
#include "db/store.h"
#include "releases/service.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// Releases in one page of GET /api/v1/projects/{projectSlug}/releases
// without a limit, and the most with one.
inline constexpr std::int64_t kDefaultReleasePage = 50;
inline constexpr std::int64_t kMaxReleasePage = 200;

struct ClientReadRoutes {
  const base::Logger& logger;
  const db::Store& store;
  const apikeys::Service& apiKeys;
  const releases::Service& releases;

  // GET /api/v1/projects: the active projects the key may see, by name.
  void apiAccessibleProjects(web::Response& w, web::Request& r) const;
  // GET /api/v1/projects/{projectSlug}: the project as the list shows it; 404
  // "project not found" when it is hidden or missing.
  void apiProject(web::Response& w, web::Request& r) const;
  // GET /api/v1/projects/{projectSlug}/releases: {"project", "releases",
  // "next_before"}, the project's active releases newest first. "limit" (1 or
  // more; default kDefaultReleasePage, larger values count as
  // kMaxReleasePage) releases after the release "before" names, and the id
  // to pass as "before" for the next page, or null on the last one. 400
  // "invalid limit" or "invalid before" (not a positive integer, or no
  // release of this project).
  void apiProjectReleases(web::Response& w, web::Request& r) const;
  // GET /api/v1/projects/{projectSlug}/releases/latest: the project and its newest active release.
  void apiLatestRelease(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}: the release and its project.
  void apiReleaseMetadata(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}/download: the artifact, with ranges and
  // conditional requests against the release's update time.
  void apiReleaseDownload(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}/download.minisig: the release's minisign
  // signature file; 404 "signature not found" when it is unsigned.
  void apiReleaseSignature(web::Response& w, web::Request& r) const;
};

}  // namespace tidewell::http
