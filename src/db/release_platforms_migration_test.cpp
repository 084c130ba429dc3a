// The rebuild of the releases table by 0004_release_platforms.sql, run on a
// database that the migrations before it created and filled as the earlier
// build writes its rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/errors.h"
#include "db/migrate.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

// File names are compared as text and start with a zero-padded number, so "smaller than this name"
// means "runs before this migration".
constexpr std::string_view kRebuild = "0004_release_platforms.sql";

// Gives each test its own database file and its own migrations directory, filled only up to the
// migration under test. A test can so store rows in the old table, call migrateToCurrent, and look
// at what became of them.
class ReleasePlatformsMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(testing::MigrationsDir())) {
      const std::string name = entry.path().filename().string();
      // Copying the earlier files instead of pointing Migrate at the real directory is what makes
      // the first run stop before the rebuild.
      if (name < kRebuild) migrations_.Write(name, testing::ReadFile(entry.path()));
    }
    auto db = Open(ctx_, (dbDir_.Path() / "db.sqlite").string());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *db;
    ASSERT_TRUE(Migrate(ctx_, *db_, migrations_.Path().string()));
    // Proves that the table still has its old form; otherwise the tests would pass without a
    // rebuild taking place.
    ASSERT_FALSE(hasColumn("platform"));
  }

  // Adds the one file to the same directory and runs Migrate again on the open database, as an
  // upgrade of a filled database would. The earlier files are still there, so this run must cope
  // with migrations that it has already applied.
  void migrateToCurrent() {
    migrations_.Write(kRebuild, testing::ReadFile(testing::MigrationsDir() / kRebuild));
    auto done = Migrate(ctx_, *db_, migrations_.Path().string());
    ASSERT_TRUE(done) << done.error().Message();
  }

  void exec(std::string_view sql) {
    auto done = db_->ExecContext(ctx_, sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }

  // Returns the first column of each row as text, so queries with several columns join them with
  // '|'. In SQL a NULL operand makes the whole joined text NULL, hence the COALESCE calls in
  // kEarlierColumns. Errors are thrown because the ASSERT macros work only in functions that
  // return void.
  std::vector<std::string> lines(std::string_view sql) {
    std::vector<std::string> out;
    auto rows = db_->QueryContext(ctx_, sql);
    if (!rows) throw std::runtime_error(rows.error().Message());
    while (rows->Next()) {
      std::string line;
      if (auto ok = rows->Scan(line); !ok) throw std::runtime_error(ok.error().Message());
      out.push_back(std::move(line));
    }
    return out;
  }

  bool hasColumn(std::string_view name) {
    for (const std::string& column : lines("SELECT name FROM pragma_table_info('releases')")) {
      if (column == name) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order: db_ comes last so that the fixture lets go of the
  // database before the directory with its file goes away.
  Context ctx_ = Context::Background();
  testing::TempDir dbDir_;
  testing::TempDir migrations_;
  std::shared_ptr<Database> db_;
};

// Every column of every row, as one text per row, in id order.
constexpr std::string_view kEarlierColumns =
    "SELECT id || '|' || project_id || '|' || version || '|' || build || '|' || filename || '|' || storage_path || "
    "'|' || checksum_sha256 || '|' || size_bytes || '|' || content_type || '|' || release_notes || '|' || created_at "
    "|| '|' || updated_at || '|' || COALESCE(uploaded_by_user_id, '-') || '|' || is_active || '|' || "
    "COALESCE(uploaded_by_api_key_id, '-') FROM releases ORDER BY id";

// Fills the old table, takes a snapshot as text, migrates, and compares. After that it checks the
// rebuilt schema and then writes to the new table to see that its constraints and trigger work.
TEST_F(ReleasePlatformsMigrationTest, KeepsEveryRowAndMakesPlatformPartOfTheUniqueRule) {
  // The tables start empty, so the user gets id 1, the projects 1 and 2, and the key 1; the
  // releases below refer to these numbers.
  exec("INSERT INTO users (email, password_hash, role, is_active) VALUES ('a@x', 'h', 'admin', 1)");
  exec("INSERT INTO projects (name, slug, description) VALUES ('App', 'app', ''), ('Tool', 'tool', '')");
  exec(
      "INSERT INTO api_keys (name, key_prefix, key_hash, description, scope_mode, can_download, can_upload, "
      "can_delete, can_manage_projects, is_active) VALUES ('ci', 'tw_ab', 'h', '', 'all_projects', 1, 1, 0, 0, 1)");
  // Uploaded by a person, by a key, withdrawn and edited later, and a deleted
  // one with the highest id: its id must not be given out again.
  exec(
      "INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
      "content_type, release_notes, created_at, updated_at, uploaded_by_user_id, is_active, uploaded_by_api_key_id) "
      "VALUES "
      "(1, '1.0', '', 'app.zip', 'app/1.0/app.zip', 'aa', 10, 'application/zip', '', '2026-01-01T10:00:00Z', "
      "'2026-01-01T10:00:00Z', 1, 1, NULL), "
      "(1, '1.0', '7', 'app.zip', 'app/1.0/7/app.zip', 'bb', 11, 'application/zip', 'notes', "
      "'2026-01-02T10:00:00Z', '2026-01-02T10:00:00Z', NULL, 1, 1), "
      "(2, '0.1', '', 't.tar.gz', 'tool/0.1/t.tar.gz', 'cc', 12, 'application/gzip', '', "
      "'2026-01-03T10:00:00Z', '2026-01-03T10:00:00Z', 1, 1, NULL), "
      "(2, '0.2', '', 't.tar.gz', 'tool/0.2/t.tar.gz', 'dd', 13, 'application/gzip', '', "
      "'2026-01-04T10:00:00Z', '2026-01-04T10:00:00Z', 1, 1, NULL)");
  exec("UPDATE releases SET is_active = 0 WHERE id = 3");
  // With updated_at later than created_at, a rebuild that filled one from the other would show in
  // the comparison.
  exec("UPDATE releases SET updated_at = '2026-02-01T08:00:00Z' WHERE id = 3");
  exec("DELETE FROM releases WHERE id = 4");
  // The second entry names release 4, which is already deleted; the rebuild must leave such
  // entries alone too.
  exec(
      "INSERT INTO audit_logs (actor_user_id, actor_email, action, target_type, target_id, summary) VALUES "
      "(1, 'a@x', 'release.upload', 'release', 1, '{}'), (1, 'a@x', 'release.delete', 'release', 4, '{}')");
  // The query names only columns that exist before and after the rebuild, so the same text can be
  // compared on both sides.
  const std::vector<std::string> before = lines(kEarlierColumns);
  const std::vector<std::string> auditBefore =
      lines("SELECT id || '|' || created_at || '|' || target_id FROM audit_logs ORDER BY id");
  ASSERT_EQ(before.size(), 3u);

  migrateToCurrent();

  EXPECT_EQ(lines(kEarlierColumns), before);
  EXPECT_EQ(lines("SELECT id || '|' || created_at || '|' || target_id FROM audit_logs ORDER BY id"), auditBefore);
  // Old rows get an empty platform and SHA-512 and NULL signatures: '' + '|' + '' + '|' + 1 + 1
  // reads "||11", once for each of the three rows.
  EXPECT_EQ(lines("SELECT platform || '|' || checksum_sha512 || '|' || "
                  "(signature_minisign IS NULL) || (signature_ed25519 IS NULL) FROM releases"),
            (std::vector<std::string>(3, "||11")));
  EXPECT_TRUE(lines("PRAGMA foreign_key_check").empty());
  EXPECT_EQ(lines("PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
  // Dropping a table in SQLite drops its indexes and triggers as well, so the rebuild has to
  // create them again. The index behind a UNIQUE rule has no SQL text, and the NULL test leaves it
  // out.
  EXPECT_EQ(lines("SELECT name FROM sqlite_master WHERE tbl_name = 'releases' AND type IN ('index', 'trigger') "
                  "AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"releases_latest_idx", "releases_platform_latest_idx",
                                      "releases_project_created_idx", "releases_updated_at"}));
  // The interim table name must not survive, neither as a table nor inside the stored SQL of
  // another object.
  EXPECT_TRUE(lines("SELECT name FROM sqlite_master WHERE sql LIKE '%releases_rebuilt%'").empty());

  const std::string insert =
      "INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
      "content_type, release_notes, is_active, platform) VALUES (1, '1.0', '', 'f', ?, 'c', 1, 'x', '', 1, ?)";
  // Another platform of a stored version and build is a new release; the same platform conflicts.
  ASSERT_TRUE(db_->ExecContext(ctx_, insert, "app/1.0/linux/f", "linux-x86_64"));
  // The empty platform collides with migrated release 1, the other with the row stored just above.
  // The path "elsewhere" is new, so the conflict comes from the version, build and platform.
  for (const char* platform : {"", "linux-x86_64"}) {
    SCOPED_TRACE(platform);
    auto again = db_->ExecContext(ctx_, insert, "elsewhere", platform);
    ASSERT_FALSE(again);
    EXPECT_TRUE(isUniqueConstraintError(again.error())) << again.error().Message();
  }
  // The linux row must have id 5. Had the rebuild lost the record of ids given out, it would have
  // taken 4, one above the highest remaining id 3.
  EXPECT_EQ(lines("SELECT max(id) FROM releases"), (std::vector<std::string>{"5"}));
  // The trigger covers the new columns as well as the earlier ones.
  for (const char* change : {"platform = 'darwin-aarch64'", "checksum_sha512 = 'ee'", "signature_minisign = 's'",
                             "signature_ed25519 = 's'", "release_notes = 'n'"}) {
    SCOPED_TRACE(change);
    // An old time is set before each change, since the trigger's effect would otherwise be hard to
    // tell from the previous round's. Times in this format sort as text in time order, so a
    // greater text means a later time.
    exec("UPDATE releases SET updated_at = '2000-01-01T00:00:00Z' WHERE id = 2");
    exec(std::string("UPDATE releases SET ") + change + " WHERE id = 2");
    EXPECT_GT(lines("SELECT updated_at FROM releases WHERE id = 2").at(0), "2000-01-01T00:00:00Z");
  }
  // A row stored later refers to the earlier tables as before.
  auto orphan = db_->ExecContext(ctx_, std::string(insert).replace(insert.find("(1,"), 3, "(9,"), "o", "other");
  // Project 9 does not exist and the uploader columns stay NULL, so the refusal shows that the
  // reference to projects is enforced after the rebuild.
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().Message(), "FOREIGN KEY constraint failed");
}

// With no rows to copy, ids must start at 1, and an insert that names no platform must get the
// empty one: 1 joined with '' reads "1", while a NULL platform would make the text NULL.
TEST_F(ReleasePlatformsMigrationTest, RebuildsAnEmptyTable) {
  migrateToCurrent();
  exec("INSERT INTO projects (name, slug, description) VALUES ('App', 'app', '')");
  exec(
      "INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
      "content_type, release_notes, is_active) VALUES (1, '1.0', '', 'f', 's', 'c', 1, 'x', '', 1)");
  EXPECT_EQ(lines("SELECT id || platform FROM releases"), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace tidewell::db
