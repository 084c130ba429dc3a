// Downloads per release and UTC day (table release_downloads): added in
// batches, read back as windows of days for a project or for every project.
// Days are 'YYYY-MM-DD' text, so that text order is date order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"

namespace tidewell::db {

// Downloads (answers that started at the first byte) and bytes sent of one
// release on one day.
struct DownloadCount {
  std::int64_t ReleaseID = 0;
  std::string Day;
  std::int64_t Downloads = 0;
  std::int64_t Bytes = 0;
};

struct DailyDownloads {
  std::string Day;
  std::int64_t Downloads = 0;
  std::int64_t Bytes = 0;
};

struct ReleaseDownloads {
  std::int64_t ReleaseID = 0;
  std::string Version;
  std::string Build;
  std::int64_t Downloads = 0;
  std::int64_t Bytes = 0;
};

struct ProjectDownloads {
  std::int64_t ProjectID = 0;
  std::string Name;
  std::int64_t Downloads = 0;
  std::int64_t Bytes = 0;
};

// Which releases of a project a window counts.
enum class CountedReleases { All, ActiveOnly };

// A window of days, both ends included.
struct DayWindow {
  std::string From;
  std::string To;
};

class DownloadStatsRepository {
 public:
  DownloadStatsRepository() = default;
  explicit DownloadStatsRepository(querier& on) : q(&on) {}

  // Adds each count to its release's day. A count of a release that is gone
  // is skipped, so that one deleted release cannot fail a whole batch. Run it
  // in a transaction to write the batch at once. Errors: "add download count: %w".
  [[nodiscard]] base::Result<void> Add(const base::Context& ctx, const std::vector<DownloadCount>& counts) const;

  // The project's days in the window that have counts, oldest first.
  // Errors: "query daily downloads: %w", "scan daily downloads: %w", "iterate daily downloads: %w".
  [[nodiscard]] base::Result<std::vector<DailyDownloads>> DailyForProject(const base::Context& ctx,
                                                                          std::int64_t projectID,
                                                                          const DayWindow& window,
                                                                          CountedReleases counted) const;

  // The project's releases with counts in the window, most downloaded first, then newest.
  // Errors: "query release downloads: %w", "scan release downloads: %w", "iterate release downloads: %w".
  [[nodiscard]] base::Result<std::vector<ReleaseDownloads>> ReleasesForProject(const base::Context& ctx,
                                                                               std::int64_t projectID,
                                                                               const DayWindow& window,
                                                                               CountedReleases counted) const;

  // Every release of the project with any count, over all days, in the order of ReleasesForProject.
  // Errors as ReleasesForProject's.
  [[nodiscard]] base::Result<std::vector<ReleaseDownloads>> TotalsForProject(const base::Context& ctx,
                                                                             std::int64_t projectID) const;

  // The limit projects with the most downloads in the window (archived ones
  // included), then the most bytes, then by name; projects without downloads are left out.
  // Errors: "query top projects: %w", "scan top project: %w", "iterate top projects: %w".
  [[nodiscard]] base::Result<std::vector<ProjectDownloads>> TopProjects(const base::Context& ctx,
                                                                        const DayWindow& window,
                                                                        std::int64_t limit) const;

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
