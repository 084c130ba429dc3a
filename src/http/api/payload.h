// The JSON records of the client API. URLs are paths relative to the server's
// origin, so they stay right behind any proxy or base URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/download_stats.h"
#include "db/records.h"
#include "http/render/json_writer.h"

namespace tidewell::http {

// The text members that a record holds as they are are views into that
// record, which must outlive the payload: payloads are written out at once.
struct apiProjectResponse {
  std::int64_t ID = 0;
  std::string_view Name;
  std::string_view Slug;
  std::string_view Description;
  std::string LatestReleaseURL;
};

struct apiReleaseResponse {
  std::int64_t ID = 0;
  std::string_view Version;
  std::string_view Build;
  std::string_view Filename;
  std::string_view ChecksumSHA256;
  std::int64_t SizeBytes = 0;
  std::string_view ContentType;
  std::string_view ReleaseNotes;
  std::string CreatedAt;  // RFC 3339 in UTC
  std::string MetadataURL;
  std::string DownloadURL;
  std::string_view Platform;        // "" for any platform
  std::string_view ChecksumSHA512;  // "" for releases stored before it was computed
};

// The project as clients see it; the slug goes into the URL unescaped.
[[nodiscard]] apiProjectResponse apiProjectPayload(const db::Project& project);
// The release as clients see it.
[[nodiscard]] apiReleaseResponse apiReleasePayload(const db::Release& release);

// Every member, always, in declared order: id, name, slug, description, latest_release_url.
void AppendJSON(JSONWriter& out, const apiProjectResponse& project);
// Every member, always, in declared order: id, version, build, filename,
// checksum_sha256, size_bytes, content_type, release_notes, created_at,
// metadata_url, download_url, platform, checksum_sha512 (the last two came
// later: clients of the earlier members find them where they were).
void AppendJSON(JSONWriter& out, const apiReleaseResponse& release);

// The encoded project document alone.
[[nodiscard]] std::string projectDocument(const db::Project& project);
// The encoded {"projects": [...]}.
[[nodiscard]] std::string projectList(const std::vector<db::Project>& projects);
// The encoded {"project": ..., "release": ...}.
[[nodiscard]] std::string releaseView(const db::Project& project, const db::Release& release);
// The encoded {"project": ..., "releases": [...], "next_before": id or null}.
[[nodiscard]] std::string releasePage(const db::Project& project, const std::vector<db::Release>& releases,
                                      std::optional<std::int64_t> nextBefore);

// The encoded {"project": slug, "days", "from", "to", "total": {"downloads",
// "bytes"}, "daily": [{"date", "downloads", "bytes"}] with every day of window
// (zeros for days without counts), "releases": [{"id", "version", "build",
// "downloads", "bytes"}]}.
[[nodiscard]] std::string projectStats(const db::Project& project, int days, const db::DayWindow& window,
                                       const std::vector<db::DailyDownloads>& daily,
                                       const std::vector<db::ReleaseDownloads>& releases);

}  // namespace tidewell::http
