// The read routes of the client API: the projects a key may see, their
// releases page by page and the latest one, release metadata and artifact
// downloads. They run behind APIKeyCheck (key_check.h), but for the latest
// release, which makes the same checks itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/download_counter.h"
#include "apikeys/service.h"
#include "base/error.h"
#include "base/log.h"
#include "db/store.h"
#include "http/api/key_check.h"
#include "releases/service.h"
#include "storage/artifact_store.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// Releases in one page of GET /api/v1/projects/{projectSlug}/releases
// without a limit, and the most with one.
inline constexpr std::int64_t kDefaultReleasePage = 50;
inline constexpr std::int64_t kMaxReleasePage = 200;
// Days in a window of GET /api/v1/projects/{projectSlug}/stats without "days", and the most.
inline constexpr int kDefaultStatsDays = 30;
inline constexpr int kMaxStatsDays = 365;

struct ClientReadRoutes {
  const base::Logger& logger;
  const db::Store& store;
  const apikeys::Service& apiKeys;
  // The latest release checks its key itself, with its lookups.
  const APIKeyCheck& keyCheck;
  const releases::Service& releases;
  // Counts the downloads; its clock also dates the stats windows.
  std::shared_ptr<analytics::DownloadCounter> downloads;
  // User-Agent prefixes of the clients whose downloads are never redirected.
  const std::vector<std::string>& noRedirectAgents;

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
  // GET /api/v1/projects/{projectSlug}/releases/latest: the project and its
  // newest active release. Checks the key as requireAPIKey and
  // requireAPIKeyPermission(CanDownload) would, with its lookups.
  void apiLatestRelease(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}: the release and its project.
  void apiReleaseMetadata(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}/download: the artifact, with ranges and
  // conditional requests against the release's update time. An answer that
  // starts at the first byte (200, or 206 from offset 0) counts as a download;
  // the bytes sent count for every 200 and 206, a later range's included.
  void apiReleaseDownload(web::Response& w, web::Request& r) const;
  // GET /api/v1/projects/{projectSlug}/stats: the downloads and bytes of the
  // project's active releases over the last "days" UTC days (1 to
  // kMaxStatsDays, default kDefaultStatsDays, today included), in total, per
  // day (every day, zeros too) and per release. Reads the written counts only.
  // 400 "days must be an integer from 1 to 365".
  void apiProjectStats(web::Response& w, web::Request& r) const;
  // GET /api/v1/releases/{releaseID}/download.minisig: the release's minisign
  // signature file; 404 "signature not found" when it is unsigned.
  void apiReleaseSignature(web::Response& w, web::Request& r) const;

 private:
  // Answers a download from an artifact on local disk, with ranges and
  // conditional requests; the download headers are set already.
  void serveLocalFile(web::Response& w, web::Request& r, const db::Release& release, storage::LocalFile artifact) const;
  // Answers a download with 302 to the URL where the store keeps the artifact.
  void redirectDownload(web::Response& w, const web::Request& r, const db::Release& release,
                        const storage::Redirect& away) const;
  // Answers a download from an artifact the store reads while it is sent, as
  // serveLocalFile does.
  void streamFile(web::Response& w, web::Request& r, const db::Release& release, storage::StreamedFile artifact) const;
  // Counts the answer ServeContent gave from a file or stream once its last byte is sent or the client has gone.
  void countDownload(const web::Response& w, const web::Request& r, web::SendTally& tally,
                     std::int64_t releaseID) const;
};

}  // namespace tidewell::http
