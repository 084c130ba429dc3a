// Download counts kept in memory between writes: the download path only adds
// to a small map under a mutex, and a flush hands the batch to the database
// writer. Knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "db/download_stats.h"

namespace tidewell::analytics {

// The UTC date of t as 'YYYY-MM-DD'.
[[nodiscard]] std::string DayOf(base::Time t);

// The days ending today (UTC) with the given count of days (1 or more), both ends included.
[[nodiscard]] db::DayWindow LastDays(base::Time today, int days);

// Every day of window in order, as 'YYYY-MM-DD'.
[[nodiscard]] std::vector<std::string> DaysOf(const db::DayWindow& window);

// Writes one batch; the counts are kept for the next flush when it fails.
using BatchWriter = std::function<base::Result<void>(const std::vector<db::DownloadCount>&)>;

class DownloadCounter {
 public:
  // clock dates each count; it must outlive the counter.
  explicit DownloadCounter(const base::Clock& clock);

  // Adds downloads and bytes to release's count of today (UTC). Safe from any thread.
  void Add(std::int64_t releaseID, std::int64_t downloads, std::int64_t bytes);

  // Takes every pending count and passes them to write as one batch, ordered
  // by release and day; nothing pending calls nothing. When write fails, the
  // batch is merged back into what was counted meanwhile and write's error
  // returned. Flushes do not overlap.
  [[nodiscard]] base::Result<void> Flush(const BatchWriter& write);

  // The counts not yet flushed, ordered by release and day.
  [[nodiscard]] std::vector<db::DownloadCount> Pending() const;

  // Now on the counter's clock.
  [[nodiscard]] base::Time Now() const { return clock_.Now(); }

 private:
  struct totals {
    std::int64_t Downloads = 0;
    std::int64_t Bytes = 0;
  };
  using key = std::pair<std::int64_t, std::string>;

  const base::Clock& clock_;
  mutable std::mutex mu_;
  std::map<key, totals> pending_;
  std::mutex flushing_;
};

}  // namespace tidewell::analytics
