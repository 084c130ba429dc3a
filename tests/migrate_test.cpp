// The migrate program, run as a process with a controlled environment.
#include "db/migrate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "db/database.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

using testing::Outcome;

// Relative paths in env count from dir, which the test with the linked data directory relies on.
Outcome runMigrate(const fs::path& dir, const std::vector<std::string>& env) {
  return testing::RunProgram("migrate", dir, env);
}

const std::string kMigrations = std::string(TW_SOURCE_DIR) + "/migrations";

TEST(MigrateProgram, RunsTwiceAndCreatesTheDatabaseDirectory) {
  testing::TempDir dir;
  // Neither level exists yet, so the program has to create both.
  const fs::path data = dir.Path() / "data" / "nested";
  const std::vector<std::string> env = {"DATA_DIR=" + data.string(), "MIGRATIONS_DIR=" + kMigrations};
  const std::string want = "migrations applied successfully to " + (data / "db.sqlite").string() + "\n";

  // The second run finds each migration already applied and must still succeed with the same
  // message.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const Outcome o = runMigrate(dir.Path(), env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, want);
    EXPECT_EQ(o.err, "");
  }

  // The variable may share its name with the namespace: a name before :: is looked up among
  // namespaces and types, so db::appliedMigrations below still resolves.
  auto db = db::Open(base::Context::Background(), (data / "db.sqlite").string());
  ASSERT_TRUE(db) << db.error().Message();
  auto applied = db::appliedMigrations(base::Context::Background(), **db);
  ASSERT_TRUE(applied);
  auto files = db::listMigrationFiles(kMigrations);
  ASSERT_TRUE(files);
  // Equal counts after two runs show that the second run recorded nothing twice.
  EXPECT_EQ(applied->size(), files->size());
}

TEST(MigrateProgram, InvalidSettingTouchesNothing) {
  testing::TempDir dir;
  const fs::path data = dir.Path() / "data";
  // The session setting has no part in migrating, but it must be refused before the data directory
  // is created, as the last check shows.
  const Outcome o =
      runMigrate(dir.Path(), {"DATA_DIR=" + data.string(), "MIGRATIONS_DIR=" + kMigrations, "SESSION_TTL=0s"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "tidewell migrate: SESSION_TTL must be greater than zero\n");
  EXPECT_FALSE(fs::exists(data));
}

TEST(MigrateProgram, RefusesADatabaseThatALinkPutsBelowTheStaticFiles) {
  testing::TempDir dir;
  fs::create_directories(dir.Path() / "web/static");
  // By its spelling, data lies outside web/static; the program notices the overlap only if it
  // follows the link.
  fs::create_directory_symlink(dir.Path() / "web/static", dir.Path() / "data");
  const Outcome o = runMigrate(dir.Path(), {"DATA_DIR=data", "STATIC_DIR=web/static", "MIGRATIONS_DIR=" + kMigrations});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "tidewell migrate: DATA_DIR must be outside STATIC_DIR\n");
  // The refusal has to come before a database file is created through the link.
  EXPECT_TRUE(fs::is_empty(dir.Path() / "web/static"));
}

TEST(MigrateProgram, ReportsMigrationFailures) {
  testing::TempDir dir;
  const fs::path data = dir.Path() / "data";
  const fs::path missing = dir.Path() / "no-migrations";
  const Outcome gone = runMigrate(dir.Path(), {"DATA_DIR=" + data.string(), "MIGRATIONS_DIR=" + missing.string()});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err,
            "tidewell migrate: read migrations dir: open " + missing.string() + ": no such file or directory\n");

  dir.Write("m/001_a.sql", "CREATE TABLE a (x);");
  const std::vector<std::string> env = {"DATA_DIR=" + data.string(), "MIGRATIONS_DIR=" + (dir.Path() / "m").string()};
  // This successful run records the file's checksum, which the next run compares.
  ASSERT_EQ(runMigrate(dir.Path(), env).status, 0);
  // Same file name with one column renamed, so only the content can give the change away.
  dir.Write("m/001_a.sql", "CREATE TABLE a (y);");
  const Outcome changed = runMigrate(dir.Path(), env);
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out, "");
  // Just the beginning is compared, since the checksums that follow depend on the file contents.
  EXPECT_EQ(changed.err.rfind("tidewell migrate: migration 001_a.sql checksum mismatch: applied=", 0), 0u)
      << changed.err;
}

}  // namespace
}  // namespace tidewell
