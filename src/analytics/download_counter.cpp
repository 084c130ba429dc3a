/*
 * Adds up downloads and bytes per release and UTC day in memory, then hands the sums to a writer
 * in batches. Add and Pending hold mu_ while they touch the map; Flush swaps the map out under
 * that lock and calls the writer without it, so downloads go on counting during a slow write. The
 * separate flushing_ mutex is held through the whole flush, so a writer may call Add but must not
 * call Flush on the same counter.
 */
#include "analytics/download_counter.h"

#include <chrono>
#include <cstdio>

namespace tidewell::analytics {
namespace {

std::string formatDay(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// 'YYYY-MM-DD' as a day; the epoch for text that is no date.
std::chrono::sys_days parseDay(const std::string& text) {
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  if (std::sscanf(text.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return {};
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

}  // namespace

std::string DayOf(base::Time t) { return formatDay(std::chrono::floor<std::chrono::days>(t)); }

db::DayWindow LastDays(base::Time today, int days) {
  const auto last = std::chrono::floor<std::chrono::days>(today);
  // Both ends count, hence days - 1: 7 days ending 2025-03-02 start on 2025-02-24.
  return {.From = formatDay(last - std::chrono::days(days - 1)), .To = formatDay(last)};
}

std::vector<std::string> DaysOf(const db::DayWindow& window) {
  std::vector<std::string> out;
  const std::chrono::sys_days last = parseDay(window.To);
  for (std::chrono::sys_days d = parseDay(window.From); d <= last; d += std::chrono::days(1)) {
    out.push_back(formatDay(d));
  }
  return out;
}

DownloadCounter::DownloadCounter(const base::Clock& clock) : clock_(clock) {}

void DownloadCounter::Add(std::int64_t releaseID, std::int64_t downloads, std::int64_t bytes) {
  // The day is fixed when the count arrives, so a flush after midnight still files it under the
  // day before.
  std::string day = DayOf(clock_.Now());
  const std::lock_guard lock(mu_);
  totals& t = pending_[key{releaseID, std::move(day)}];
  t.Downloads += downloads;
  t.Bytes += bytes;
}

base::Result<void> DownloadCounter::Flush(const BatchWriter& write) {
  // One flush at a time: a second one would write a batch the first may still put back.
  const std::lock_guard flushing(flushing_);
  std::map<key, totals> batch;
  {
    const std::lock_guard lock(mu_);
    batch.swap(pending_);
  }
  if (batch.empty()) return {};
  std::vector<db::DownloadCount> counts;
  counts.reserve(batch.size());
  for (const auto& [k, t] : batch) {
    counts.push_back({.ReleaseID = k.first, .Day = k.second, .Downloads = t.Downloads, .Bytes = t.Bytes});
  }
  if (auto written = write(counts); !written) {
    const std::lock_guard lock(mu_);
    for (const auto& [k, t] : batch) {
      // A key nobody counted meanwhile starts again from zero here; otherwise the sums join, as 1
      // download of 10 bytes and 1 of 5 become 2 downloads and 15 bytes.
      totals& kept = pending_[k];
      kept.Downloads += t.Downloads;
      kept.Bytes += t.Bytes;
    }
    return written;
  }
  return {};
}

std::vector<db::DownloadCount> DownloadCounter::Pending() const {
  const std::lock_guard lock(mu_);
  std::vector<db::DownloadCount> out;
  for (const auto& [k, t] : pending_) {
    out.push_back({.ReleaseID = k.first, .Day = k.second, .Downloads = t.Downloads, .Bytes = t.Bytes});
  }
  return out;
}

}  // namespace tidewell::analytics
