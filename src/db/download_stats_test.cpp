/*
 * Checks the download statistics against a real test database: how counts add up, which days and
 * releases a read includes, and how results are ranked. Each test creates projects and releases
 * with plain SQL, writes counts through a transaction's repository and reads them back through the
 * store's own. The ids returned by the inserts tie the expected rows to the releases and projects
 * made.
 */
#include "db/download_stats.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

class DownloadStatsTest : public ::testing::Test {
 protected:
  // Throws instead of asserting, because GoogleTest's ASSERT macros need a function that returns
  // void; the exception fails the running test. The returned id means something only after an
  // INSERT, so the DELETE below ignores it.
  std::int64_t exec(const std::string& sql) {
    auto done = t.DB().ExecContext(Context::Background(), sql);
    if (!done) throw std::runtime_error(done.error().Message());
    return done->LastInsertId;
  }
  std::int64_t project(const std::string& name) {
    return exec("INSERT INTO projects (name, slug, description) VALUES ('" + name + "', '" + name + "', '')");
  }
  std::int64_t release(std::int64_t projectID, const std::string& version, bool active = true) {
    return exec(
        "INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
        "content_type, release_notes, is_active) VALUES (" +
        std::to_string(projectID) + ", '" + version + "', '', 'a.zip', 'p/" + version + "', 'x', 1, 'x', '', " +
        (active ? "1" : "0") + ")");
  }
  // A failed ASSERT_TRUE leaves only this helper: the test that called it is marked as failed but
  // runs on.
  void add(const std::vector<DownloadCount>& counts) {
    auto done = t.Store().WithTx(Context::Background(),
                                 [&](TxStore& tx) { return tx.DownloadStats.Add(Context::Background(), counts); });
    ASSERT_TRUE(done) << done.error().Message();
  }
  const DownloadStatsRepository& repo() const { return t.Store().DownloadStats; }

  // GoogleTest builds a new fixture object for each test, so each one gets its own TestDatabase.
  testing::TestDatabase t;
};

TEST_F(DownloadStatsTest, AddingTheSameDayTwiceSumsAndWindowsCountOnlyTheirDays) {
  const std::int64_t p = project("app");
  const std::int64_t r1 = release(p, "1.0");
  const std::int64_t r2 = release(p, "2.0");
  add({{r1, "2025-03-01", 1, 100}, {r2, "2025-03-01", 2, 50}, {r1, "2025-03-03", 1, 10}});
  // Repeats r1's first count to reach the conflict branch of the upsert, and adds a day just
  // before the window that only the totals may include.
  add({{r1, "2025-03-01", 1, 100}, {r1, "2025-02-28", 5, 5}});

  auto daily = repo().DailyForProject(Context::Background(), p, {"2025-03-01", "2025-03-03"}, CountedReleases::All);
  ASSERT_TRUE(daily) << daily.error().Message();
  ASSERT_EQ(daily->size(), 2U);
  EXPECT_EQ((*daily)[0].Day, "2025-03-01");
  // r1 has 1 + 1 and r2 has 2, which makes 4 downloads; the bytes are 100 + 100 + 50 = 250.
  EXPECT_EQ((*daily)[0].Downloads, 4);
  EXPECT_EQ((*daily)[0].Bytes, 250);
  EXPECT_EQ((*daily)[1].Day, "2025-03-03");
  EXPECT_EQ((*daily)[1].Downloads, 1);

  auto releases =
      repo().ReleasesForProject(Context::Background(), p, {"2025-03-01", "2025-03-03"}, CountedReleases::All);
  ASSERT_TRUE(releases) << releases.error().Message();
  ASSERT_EQ(releases->size(), 2U);
  EXPECT_EQ((*releases)[0].ReleaseID, r1);
  // r1 has 2 on the first day and 1 on the third; its 5 of 2025-02-28 lie outside the window. With
  // 3 against 2 it ranks before r2.
  EXPECT_EQ((*releases)[0].Downloads, 3);
  EXPECT_EQ((*releases)[0].Bytes, 210);
  EXPECT_EQ((*releases)[0].Version, "1.0");
  EXPECT_EQ((*releases)[1].ReleaseID, r2);

  auto totals = repo().TotalsForProject(Context::Background(), p);
  ASSERT_TRUE(totals) << totals.error().Message();
  ASSERT_EQ(totals->size(), 2U);
  // The 3 downloads inside the window plus the 5 of 2025-02-28.
  EXPECT_EQ((*totals)[0].Downloads, 8) << "every day counts";
}

TEST_F(DownloadStatsTest, AWithdrawnReleaseCountsOnlyWhenAllReleasesAreAsked) {
  const std::int64_t p = project("app");
  const std::int64_t shown = release(p, "1.0");
  const std::int64_t withdrawn = release(p, "2.0", false);
  add({{shown, "2025-03-01", 1, 1}, {withdrawn, "2025-03-01", 2, 2}});
  const DayWindow day{"2025-03-01", "2025-03-01"};
  auto all = repo().DailyForProject(Context::Background(), p, day, CountedReleases::All);
  auto active = repo().DailyForProject(Context::Background(), p, day, CountedReleases::ActiveOnly);
  ASSERT_TRUE(all && active);
  // The active release's 1 plus the withdrawn one's 2; ActiveOnly leaves just the 1.
  EXPECT_EQ(all->at(0).Downloads, 3);
  EXPECT_EQ(active->at(0).Downloads, 1);
  auto releases = repo().ReleasesForProject(Context::Background(), p, day, CountedReleases::ActiveOnly);
  ASSERT_TRUE(releases);
  ASSERT_EQ(releases->size(), 1U);
  EXPECT_EQ(releases->at(0).ReleaseID, shown);
}

TEST_F(DownloadStatsTest, ADeletedReleaseIsSkippedAndTakesItsRowsAlong) {
  const std::int64_t p = project("app");
  const std::int64_t kept = release(p, "1.0");
  const std::int64_t gone = release(p, "2.0");
  add({{gone, "2025-03-01", 1, 1}});
  exec("DELETE FROM releases WHERE id = " + std::to_string(gone));
  // Mixes a deleted release, an existing one and an id that was never assigned: the call must
  // succeed and store only the count of kept.
  add({{gone, "2025-03-01", 1, 1}, {kept, "2025-03-01", 1, 7}, {gone + 100, "2025-03-01", 1, 1}});

  std::int64_t rows = 0;
  ASSERT_TRUE(t.DB().QueryRowContext(Context::Background(), "SELECT COUNT(*) FROM release_downloads").Scan(rows));
  // A count of 1 proves two things: deleting the release removed its earlier row, and neither
  // unknown id was written.
  EXPECT_EQ(rows, 1);
  auto totals = repo().TotalsForProject(Context::Background(), p);
  ASSERT_TRUE(totals);
  ASSERT_EQ(totals->size(), 1U);
  EXPECT_EQ(totals->at(0).ReleaseID, kept);
  EXPECT_EQ(totals->at(0).Bytes, 7);
}

TEST_F(DownloadStatsTest, TopProjectsRankByDownloadsThenBytesWithinTheWindow) {
  const std::int64_t a = project("alpha");
  const std::int64_t b = project("beta");
  const std::int64_t c = project("gamma");
  const std::int64_t quiet = project("quiet");
  // Each project tests one rule: alpha and beta tie at 2 downloads and differ in bytes, gamma has
  // its larger count outside the window, and quiet has 500 bytes but 0 downloads.
  add({{release(a, "1"), "2025-03-07", 2, 10},
       {release(b, "1"), "2025-03-05", 2, 99},
       {release(c, "1"), "2025-03-07", 9, 1},
       {release(c, "2"), "2025-02-01", 50, 1},
       {release(quiet, "1"), "2025-03-07", 0, 500}});

  // The limit of 2 cuts within the tie, so beta's 99 bytes must beat alpha's 10 for the second
  // place.
  auto top = repo().TopProjects(Context::Background(), {"2025-03-01", "2025-03-07"}, 2);
  ASSERT_TRUE(top) << top.error().Message();
  ASSERT_EQ(top->size(), 2U);
  EXPECT_EQ(top->at(0).ProjectID, c);
  EXPECT_EQ(top->at(0).Downloads, 9) << "the day outside the window is left out";
  EXPECT_EQ(top->at(1).ProjectID, b) << "equal downloads: more bytes first";
  EXPECT_EQ(top->at(1).Name, "beta");

  // A limit above the number of projects shows that quiet is dropped by its zero downloads and not
  // by the cut.
  auto all = repo().TopProjects(Context::Background(), {"2025-03-01", "2025-03-07"}, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3U) << "a project with bytes but no download is left out";
}

}  // namespace
}  // namespace tidewell::db
