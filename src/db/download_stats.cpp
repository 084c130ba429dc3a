/*
 * Adds download counts to one row per release and day, and sums those rows again by day, release
 * or project. Each read passes its query result to readRows with a row scanner and three error
 * labels, so a change to a SELECT's columns must be matched in its scanner. The statements run
 * through q, so the repository must be built on a querier that is still alive when they do.
 */
#include "db/download_stats.h"

#include <string_view>

#include "db/read_rows.h"

namespace tidewell::db {
namespace {

base::Result<DailyDownloads> scanDaily(rowScanner& row) {
  DailyDownloads d;
  if (auto scanned = row.Scan(d.Day, d.Downloads, d.Bytes); !scanned) return base::Fail(scanned.error());
  return d;
}

// Serves both ReleasesForProject and TotalsForProject, so their SELECTs must keep the same columns
// in this order.
base::Result<ReleaseDownloads> scanRelease(rowScanner& row) {
  ReleaseDownloads d;
  if (auto scanned = row.Scan(d.ReleaseID, d.Version, d.Build, d.Downloads, d.Bytes); !scanned) {
    return base::Fail(scanned.error());
  }
  return d;
}

base::Result<ProjectDownloads> scanProject(rowScanner& row) {
  ProjectDownloads d;
  if (auto scanned = row.Scan(d.ProjectID, d.Name, d.Downloads, d.Bytes); !scanned) return base::Fail(scanned.error());
  return d;
}

// 1 when only active releases count, so that "r.is_active >= ?" filters or not.
std::int64_t leastActive(CountedReleases counted) {
  switch (counted) {
    case CountedReleases::All:
      return 0;
    case CountedReleases::ActiveOnly:
      return 1;
  }
  // Reached only by a value outside the enumerators, which then filters like ActiveOnly.
  return 1;
}

}  // namespace

base::Result<void> DownloadStatsRepository::Add(const base::Context& ctx,
                                                const std::vector<DownloadCount>& counts) const {
  // The SELECT with its WHERE skips a release deleted since it was counted.
  static constexpr std::string_view sql =
      "INSERT INTO release_downloads (release_id, day, downloads, bytes) "
      "SELECT id, ?, ?, ? FROM releases WHERE id = ? "
      "ON CONFLICT (release_id, day) DO UPDATE SET downloads = downloads + excluded.downloads, "
      "bytes = bytes + excluded.bytes";
  // One upsert per count, so a release and day repeated within a batch add up too: 1 download of
  // 100 bytes, given twice, is stored as 2 and 200. The first failure ends the loop and later
  // counts are not tried.
  for (const DownloadCount& c : counts) {
    // The release id binds last, because the placeholders of the SELECT list come before the one
    // in WHERE.
    if (auto done = q->ExecContext(ctx, sql, c.Day, c.Downloads, c.Bytes, c.ReleaseID); !done) {
      return base::Fail("add download count", done);
    }
  }
  return {};
}

base::Result<std::vector<DailyDownloads>> DownloadStatsRepository::DailyForProject(const base::Context& ctx,
                                                                                   std::int64_t projectID,
                                                                                   const DayWindow& window,
                                                                                   CountedReleases counted) const {
  // The inner join gives no row for a day without counts, so a caller that needs an unbroken
  // series must fill the gaps. A day whose counts are all 0 still appears. A From later than To
  // matches nothing.
  static constexpr std::string_view sql =
      "SELECT d.day, SUM(d.downloads), SUM(d.bytes) FROM releases r "
      "JOIN release_downloads d ON d.release_id = r.id "
      "WHERE r.project_id = ? AND r.is_active >= ? AND d.day BETWEEN ? AND ? "
      "GROUP BY d.day ORDER BY d.day";
  return readRows(q->QueryContext(ctx, sql, projectID, leastActive(counted), window.From, window.To), scanDaily,
                  "query daily downloads", "scan daily downloads", "iterate daily downloads");
}

base::Result<std::vector<ReleaseDownloads>> DownloadStatsRepository::ReleasesForProject(const base::Context& ctx,
                                                                                        std::int64_t projectID,
                                                                                        const DayWindow& window,
                                                                                        CountedReleases counted) const {
  static constexpr std::string_view sql =
      "SELECT r.id, r.version, r.build, SUM(d.downloads) AS n, SUM(d.bytes) FROM releases r "
      "JOIN release_downloads d ON d.release_id = r.id "
      "WHERE r.project_id = ? AND r.is_active >= ? AND d.day BETWEEN ? AND ? "
      "GROUP BY r.id ORDER BY n DESC, r.id DESC";
  return readRows(q->QueryContext(ctx, sql, projectID, leastActive(counted), window.From, window.To), scanRelease,
                  "query release downloads", "scan release downloads", "iterate release downloads");
}

base::Result<std::vector<ReleaseDownloads>> DownloadStatsRepository::TotalsForProject(const base::Context& ctx,
                                                                                      std::int64_t projectID) const {
  // No is_active condition here: withdrawn releases are part of the totals.
  static constexpr std::string_view sql =
      "SELECT r.id, r.version, r.build, SUM(d.downloads) AS n, SUM(d.bytes) FROM releases r "
      "JOIN release_downloads d ON d.release_id = r.id WHERE r.project_id = ? "
      "GROUP BY r.id ORDER BY n DESC, r.id DESC";
  return readRows(q->QueryContext(ctx, sql, projectID), scanRelease, "query release downloads",
                  "scan release downloads", "iterate release downloads");
}

base::Result<std::vector<ProjectDownloads>> DownloadStatsRepository::TopProjects(const base::Context& ctx,
                                                                                 const DayWindow& window,
                                                                                 std::int64_t limit) const {
  // HAVING drops a project whose downloads sum to 0 even if it has bytes. The final p.id settles
  // names that differ only in case, so that LIMIT cuts at the same place each time. Withdrawn
  // releases count too, as is_active is not tested.
  static constexpr std::string_view sql =
      "SELECT p.id, p.name, SUM(d.downloads) AS n, SUM(d.bytes) AS b FROM release_downloads d "
      "JOIN releases r ON r.id = d.release_id JOIN projects p ON p.id = r.project_id "
      "WHERE d.day BETWEEN ? AND ? GROUP BY p.id HAVING n > 0 "
      "ORDER BY n DESC, b DESC, p.name COLLATE NOCASE, p.id LIMIT ?";
  return readRows(q->QueryContext(ctx, sql, window.From, window.To, limit), scanProject, "query top projects",
                  "scan top project", "iterate top projects");
}

}  // namespace tidewell::db
