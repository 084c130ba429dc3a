/*
 * Tests the day helpers, the counter and the timer-driven Flusher. The counter tests use a
 * FixedClock where the day matters, so that midnight can be crossed on purpose, and the system
 * clock where only sums or sizes are checked. Writers are lambdas that collect batches or fail,
 * which shows what Flush passes on and what it puts back.
 */
#include "analytics/download_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "analytics/flusher.h"
#include "base/timestamp.h"
#include "support/log_capture.h"

namespace tidewell::db {
// Found by the comparisons of vectors of counts below.
bool operator==(const DownloadCount& a, const DownloadCount& b) {
  return a.ReleaseID == b.ReleaseID && a.Day == b.Day && a.Downloads == b.Downloads && a.Bytes == b.Bytes;
}
}  // namespace tidewell::db

namespace tidewell::analytics {
namespace {

using namespace std::chrono_literals;

base::Time at(const char* text) {
  auto t = base::parseTimestamp(text);
  // A mistyped time ends the test here instead of dating counts wrongly.
  if (!t) throw std::runtime_error(t.error().Message());
  return *t;
}

TEST(DownloadDaysTest, WindowsEndTodayAndListEveryDayAcrossMonthEnds) {
  EXPECT_EQ(DayOf(at("2025-03-01T23:59:59Z")), "2025-03-01");
  const db::DayWindow week = LastDays(at("2025-03-02T00:00:00Z"), 7);
  EXPECT_EQ(week.From, "2025-02-24");
  EXPECT_EQ(week.To, "2025-03-02");
  const std::vector<std::string> want = {"2025-02-24", "2025-02-25", "2025-02-26", "2025-02-27",
                                         "2025-02-28", "2025-03-01", "2025-03-02"};
  EXPECT_EQ(DaysOf(week), want);
  EXPECT_EQ(DaysOf(LastDays(at("2024-12-31T12:00:00Z"), 1)), std::vector<std::string>{"2024-12-31"});
}

TEST(DownloadCounterTest, CountsOfOneReleaseAndDayMergeAndAFlushHandsThemOverOnce) {
  base::FixedClock clock(at("2025-03-01T23:59:00Z"));
  DownloadCounter counter(clock);
  counter.Add(7, 1, 100);
  counter.Add(7, 0, 50);  // a later range
  counter.Add(3, 1, 10);
  // From 23:59 to 00:01 UTC: the next Add of release 7 opens an entry for 2025-03-02, while the
  // three before it stay on 2025-03-01.
  clock.Advance(2min);
  counter.Add(7, 1, 100);

  std::vector<std::vector<db::DownloadCount>> batches;
  const BatchWriter keep = [&](const std::vector<db::DownloadCount>& b) -> base::Result<void> {
    batches.push_back(b);
    return {};
  };
  ASSERT_TRUE(counter.Flush(keep));
  ASSERT_EQ(batches.size(), 1U);
  // Release 3 comes first although it was added last that day, as the map sorts by key; release 7
  // has 1 + 0 downloads and 100 + 50 bytes.
  const std::vector<db::DownloadCount> want = {
      {3, "2025-03-01", 1, 10}, {7, "2025-03-01", 1, 150}, {7, "2025-03-02", 1, 100}};
  EXPECT_EQ(batches[0], want);
  EXPECT_TRUE(counter.Pending().empty());

  ASSERT_TRUE(counter.Flush(keep));
  EXPECT_EQ(batches.size(), 1U) << "nothing pending writes nothing";
}

TEST(DownloadCounterTest, AFailedFlushKeepsItsBatchMergedWithWhatCameMeanwhile) {
  base::FixedClock clock(at("2025-03-01T10:00:00Z"));
  DownloadCounter counter(clock);
  counter.Add(1, 1, 10);
  const BatchWriter failing = [&](const std::vector<db::DownloadCount>&) -> base::Result<void> {
    // Add takes the counter's mutex, so this would hang if Flush still held it during the write.
    counter.Add(1, 1, 5);  // a download that ends while the write runs
    return base::Fail("database is locked");
  };
  auto flushed = counter.Flush(failing);
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().Message(), "database is locked");
  const std::vector<db::DownloadCount> want = {{1, "2025-03-01", 2, 15}};
  EXPECT_EQ(counter.Pending(), want);
}

TEST(DownloadCounterTest, CountsFromManyThreadsAllArrive) {
  base::SystemClock clock;
  DownloadCounter counter(clock);
  std::vector<db::DownloadCount> written;
  const BatchWriter keep = [&](const std::vector<db::DownloadCount>& b) -> base::Result<void> {
    written.insert(written.end(), b.begin(), b.end());
    return {};
  };
  {
    // The jthreads join at the closing brace, so every Add is done before the last Flush, and
    // written is touched by one thread at a time without a lock.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        for (int n = 0; n < 1000; ++n) counter.Add(1, 1, 2);
      });
    }
    threads.emplace_back([&] {
      for (int n = 0; n < 50; ++n) ASSERT_TRUE(counter.Flush(keep));
    });
  }
  ASSERT_TRUE(counter.Flush(keep));
  std::int64_t downloads = 0;
  std::int64_t bytes = 0;
  // The sums are spread over however many batches the flushing thread caught, so only their total
  // is fixed: 4 threads of 1000 adds, with 2 bytes each.
  for (const db::DownloadCount& c : written) {
    downloads += c.Downloads;
    bytes += c.Bytes;
  }
  EXPECT_EQ(downloads, 4000);
  EXPECT_EQ(bytes, 8000);
}

TEST(FlusherTest, WritesOnItsTimerAndOnceMoreWhenStopped) {
  testing::LogCapture log;
  base::SystemClock clock;
  DownloadCounter counter(clock);
  std::mutex mu;
  std::vector<db::DownloadCount> written;
  Flusher flusher(
      counter,
      [&](const std::vector<db::DownloadCount>& b) -> base::Result<void> {
        const std::lock_guard lock(mu);
        written.insert(written.end(), b.begin(), b.end());
        return {};
      },
      10ms, log.Logger());
  counter.Add(1, 1, 1);
  // Polls for up to 500 x 10 ms, about five seconds, and leaves as soon as the timer has written.
  for (int i = 0; i < 500; ++i) {
    {
      const std::lock_guard lock(mu);
      if (!written.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    const std::lock_guard lock(mu);
    ASSERT_EQ(written.size(), 1U) << "the timer wrote the first count";
  }
  counter.Add(2, 1, 1);
  flusher.Stop();
  // No lock is needed: Stop has joined the timer thread and made the last flush on this one.
  ASSERT_EQ(written.size(), 2U) << "the stop wrote the rest";
  EXPECT_EQ(written[1].ReleaseID, 2);
  flusher.Stop();
}

TEST(FlusherTest, AFailedWriteIsLoggedAndTheCountsStay) {
  testing::LogCapture log;
  base::SystemClock clock;
  DownloadCounter counter(clock);
  counter.Add(1, 1, 1);
  {
    // With an hour's interval the timer stays out of it; the destructor at the closing brace makes
    // the one flush that fails.
    Flusher flusher(
        counter, [](const std::vector<db::DownloadCount>&) -> base::Result<void> { return base::Fail("disk full"); },
        1h, log.Logger());
  }
  EXPECT_NE(log.Text().find("download stats flush failed"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("disk full"), std::string::npos);
  EXPECT_EQ(counter.Pending().size(), 1U);
}

}  // namespace
}  // namespace tidewell::analytics
