/*
 * Backs up a database file on disk and opens the copy to check it: its rows, its mode, its
 * consistency under concurrent writes, and the failures that must leave other files alone. The
 * fixture seeds one project with three releases whose values derive from their number, so a test
 * can name the row it expects. The helpers throw on a database error, which gtest reports as a
 * failed test, and so can return plain values.
 */
#include "db/backup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/migrate.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

namespace fs = std::filesystem;
using base::Context;

std::int64_t countOf(Database& db, const char* sql) {
  std::int64_t n = -1;
  auto ok = db.QueryRowContext(Context::Background(), sql).Scan(n);
  if (!ok) throw std::runtime_error(ok.error().Message());
  return n;
}

// Release n gets version 1.n and size n: for n = 3 that is version 1.3, path app/1.3/a.zip and 3
// bytes.
void insertRelease(Database& db, std::int64_t project, int n) {
  const std::string version = "1." + std::to_string(n);
  auto done = db.ExecContext(Context::Background(),
                             "INSERT INTO releases (project_id, version, build, filename, storage_path, "
                             "checksum_sha256, size_bytes, content_type, release_notes, is_active) "
                             "VALUES (?, ?, '', 'a.zip', ?, ?, ?, 'application/zip', '', 1)",
                             project, version, "app/" + version + "/a.zip", std::string(64, 'c'), n);
  if (!done) throw std::runtime_error(done.error().Message());
}

std::shared_ptr<Database> openDB(const fs::path& path) {
  auto db = Open(Context::Background(), path.string());
  if (!db) throw std::runtime_error(db.error().Message());
  return *db;
}

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto done = t_.DB().ExecContext(Context::Background(),
                                    "INSERT INTO projects (name, slug, description) VALUES ('App', 'app', '')");
    ASSERT_TRUE(done) << done.error().Message();
    project_ = done->LastInsertId;
    for (int n = 1; n <= 3; ++n) insertRelease(t_.DB(), project_, n);
  }

  // BackupDatabase takes a path and opens the file itself, beside the connection that t_ holds.
  [[nodiscard]] std::string source() const { return (t_.Dir() / "db.sqlite").string(); }

  testing::TestDatabase t_;
  testing::TempDir out_;
  std::int64_t project_ = 0;
};

TEST_F(Backup, CopiesEveryRowIntoOneSelfContainedFile) {
  const fs::path copy = out_.Path() / "tidewell.db";
  // One page per step takes the copy loop through many rounds, where the default of 256 pages
  // could finish a small database in one.
  auto pages = BackupDatabase(Context::Background(), source(), copy.string(), 1);
  ASSERT_TRUE(pages) << pages.error().Message();
  EXPECT_GT(*pages, 1);
  EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
  // The mask keeps the permission bits of group and others too, so any bit beyond 0600 fails the
  // comparison.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto rows = ListArtifactRows(copy.string());
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 3u);
  // Rows come by release id, so index 2 is the third release inserted, n = 3.
  EXPECT_EQ((*rows)[2].StoragePath, "app/1.3/a.zip");
  EXPECT_EQ((*rows)[2].SizeBytes, 3);
  EXPECT_EQ((*rows)[2].ChecksumSHA256, std::string(64, 'c'));
  EXPECT_FALSE(fs::exists(copy.string() + "-wal")) << "read-only listing leaves the copy alone";

  // The copy opens as a database of its own, and migrations see nothing to do.
  auto restored = openDB(copy);
  EXPECT_EQ(countOf(*restored, "SELECT count(*) FROM releases"), 3);
  // The counts below agree only if the copy brought along the record of applied migrations and
  // Migrate added nothing to it.
  ASSERT_TRUE(Migrate(Context::Background(), *restored, testing::MigrationsDir()));
  EXPECT_EQ(countOf(*restored, "SELECT count(*) FROM schema_migrations"),
            countOf(t_.DB(), "SELECT count(*) FROM schema_migrations"));
}

// Another connection writes all the while; the copy still ends, and holds a
// consistent snapshot.
TEST_F(Backup, EndsWhileAnotherConnectionKeepsWriting) {
  const auto writer = openDB(source());
  for (int n = 4; n < 400; ++n) insertRelease(*writer, project_, n);  // enough pages to take many steps
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread load([&] {
    // Numbers from 1000 up stay apart from those seeded before, and the upper bound ends the
    // thread even if stop is never seen.
    for (int n = 1000; !stop && n < 200000; ++n) {
      insertRelease(*writer, project_, n);
      ++written;
    }
  });
  const fs::path copy = out_.Path() / "tidewell.db";
  auto pages = BackupDatabase(Context::Background(), source(), copy.string(), 1);
  // Read before stop is set, so that rows written while the thread winds down do not count.
  const int duringCopy = written.load();
  stop = true;
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable ends the program.
  load.join();
  ASSERT_TRUE(pages) << pages.error().Message();
  EXPECT_GT(duringCopy, 0) << "the writer went on during the copy";

  auto restored = openDB(copy);
  std::string check;
  ASSERT_TRUE(restored->QueryRowContext(Context::Background(), "PRAGMA integrity_check").Scan(check));
  EXPECT_EQ(check, "ok");
  // The 3 rows of SetUp and the 396 of the loop from 4 to 399 were stored before the snapshot;
  // rows of the load thread may come on top.
  EXPECT_GE(countOf(*restored, "SELECT count(*) FROM releases"), 399);
}

TEST_F(Backup, RefusesAMissingSourceWithoutCreatingIt) {
  const fs::path missing = out_.Path() / "none.sqlite";
  auto pages = BackupDatabase(Context::Background(), missing.string(), (out_.Path() / "copy.db").string());
  ASSERT_FALSE(pages);
  EXPECT_TRUE(pages.error().Message().starts_with("open backup source: ")) << pages.error().Message();
  EXPECT_FALSE(fs::exists(missing));
  // The source is opened first, so a missing one fails before the destination is created.
  EXPECT_FALSE(fs::exists(out_.Path() / "copy.db"));
}

TEST_F(Backup, NeverReplacesAFile) {
  const fs::path taken = out_.Write("tidewell.db", "older");
  auto pages = BackupDatabase(Context::Background(), source(), taken.string());
  ASSERT_FALSE(pages);
  // O_EXCL makes the creation fail on an existing file; the content check below shows that it was
  // not truncated either.
  EXPECT_EQ(pages.error().Message(), "open backup destination: create " + taken.string() + ": file exists");
  EXPECT_EQ(testing::ReadFile(taken), "older");
}

TEST_F(Backup, ListingADatabaseWithoutReleasesFails) {
  const fs::path empty = out_.Path() / "empty.db";
  // Opening creates the file and reset lets go of it. No migration runs, so there is no releases
  // table.
  openDB(empty).reset();
  auto rows = ListArtifactRows(empty.string());
  ASSERT_FALSE(rows);
  // The file opens well and the query fails when it is prepared, hence this prefix and not "open
  // backup".
  EXPECT_EQ(rows.error().Message(), "read backup releases: no such table: releases");
}

}  // namespace
}  // namespace tidewell::db
