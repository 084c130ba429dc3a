/*
 * Exercises the migration functions against a real SQLite file and real script files. The fixture
 * gives each test a new database and an empty script directory. A test writes scripts, calls
 * Migrate one or more times, and then looks at the outcome through sqlite_master, the ledger or
 * the tables the scripts made.
 */
#include "db/migrate.h"

#include <gtest/gtest.h>

#include <map>

#include "base/crypto.h"
#include "support/temp_dir.h"

namespace tidewell::db {
namespace {

using base::Context;

class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database lives in a directory other than the scripts', so its files never show up in the
    // listing under test. A failed assertion in SetUp keeps the test body from running, so the
    // tests can use db_ without checking it.
    auto db = Open(ctx_, (dbDir_.Path() / "db.sqlite").string());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *db;
  }

  [[nodiscard]] std::string dir() const { return migrations_.Path().string(); }

  [[nodiscard]] bool tableExists(const std::string& name) const {
    std::int64_t n = 0;
    auto ok = db_->QueryRowContext(ctx_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", name)
                  .Scan(n);
    return ok && n == 1;
  }

  [[nodiscard]] std::map<std::string, std::string> ledger() const {
    auto applied = appliedMigrations(ctx_, *db_);
    // ASSERT macros work only in functions returning void, so this helper throws instead, and
    // GoogleTest reports the exception as a failure of the test.
    if (!applied) throw std::runtime_error(applied.error().Message());
    return *applied;
  }

  Context ctx_ = Context::Background();
  testing::TempDir dbDir_;
  testing::TempDir migrations_;
  // Members are destroyed in reverse order, so this handle is let go before the directory that
  // holds its file.
  std::shared_ptr<Database> db_;
};

TEST_F(MigrateTest, AppliesOnlySqlFilesInByteOrder) {
  // Each file fails unless the one before it in byte order ran first.
  migrations_.Write("001_a.sql", "CREATE TABLE a (x);");
  migrations_.Write("002_b.sql", "CREATE TABLE b (x REFERENCES a);INSERT INTO a VALUES (1);");
  migrations_.Write("10_x.sql", "CREATE TABLE ten (x); INSERT INTO ten SELECT x FROM a;");
  // '1' sorts before '2', so 10_x.sql runs before this file. In numeric order this one would come
  // first and fail, as table ten would not exist yet.
  migrations_.Write("2_y.sql", "CREATE TABLE two (x); INSERT INTO two SELECT count(*) FROM ten;");
  migrations_.Write("notes.txt", "not sql");
  migrations_.Write("upper.SQL", "CREATE TABLE upper (x);");
  migrations_.Write("backup.sql.bak", "CREATE TABLE backup (x);");
  // Here x.sql is a directory: its name passes the suffix test but its type rules it out. The
  // script inside is not found either, because the listing does not descend.
  migrations_.Write("x.sql/inner.sql", "CREATE TABLE inner (x);");

  auto names = listMigrationFiles(dir());
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(*names, (std::vector<std::string>{"001_a.sql", "002_b.sql", "10_x.sql", "2_y.sql"}));

  ASSERT_TRUE(Migrate(ctx_, *db_, dir()));
  std::int64_t two = 0;
  ASSERT_TRUE(db_->QueryRowContext(ctx_, "SELECT x FROM two").Scan(two));
  // The row 1 goes from a into ten, and two stores the count of ten, which is 1. Had 10_x.sql run
  // before 002_b.sql, ten would be empty and the value 0.
  EXPECT_EQ(two, 1);
  for (const char* ignored : {"upper", "backup", "inner"}) EXPECT_FALSE(tableExists(ignored)) << ignored;
  EXPECT_EQ(ledger().size(), 4u);
  EXPECT_EQ(ledger().at("001_a.sql"), base::Sha256Hex("CREATE TABLE a (x);"));
}

TEST_F(MigrateTest, SecondRunChangesNothing) {
  migrations_.Write("001_a.sql", "CREATE TABLE a (x);");
  ASSERT_TRUE(Migrate(ctx_, *db_, dir()));
  std::string appliedAt;
  ASSERT_TRUE(db_->QueryRowContext(ctx_, "SELECT applied_at FROM schema_migrations").Scan(appliedAt));
  // Ten characters of date, the T, eight of time and the Z make 20, which puts the T at index 10.
  EXPECT_EQ(appliedAt.size(), 20u);
  EXPECT_EQ(appliedAt[10], 'T');
  EXPECT_EQ(appliedAt.back(), 'Z');

  auto again = Migrate(ctx_, *db_, dir());
  ASSERT_TRUE(again) << again.error().Message();  // CREATE TABLE a would fail if it ran twice
  std::string after;
  ASSERT_TRUE(db_->QueryRowContext(ctx_, "SELECT applied_at FROM schema_migrations").Scan(after));
  EXPECT_EQ(after, appliedAt);
}

// The second run meets 000_new.sql, 001_a.sql and 002_b.sql in that order. The first is new and
// gets applied, the second no longer matches its recorded hash and ends the run, and the third is
// not reached.
TEST_F(MigrateTest, ChangedFileStopsBeforeLaterFiles) {
  migrations_.Write("001_a.sql", "CREATE TABLE a (x);");
  ASSERT_TRUE(Migrate(ctx_, *db_, dir()));
  migrations_.Write("001_a.sql", "CREATE TABLE a (y);");
  migrations_.Write("000_new.sql", "CREATE TABLE early (x);");
  migrations_.Write("002_b.sql", "CREATE TABLE b (x);");

  auto failed = Migrate(ctx_, *db_, dir());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "migration 001_a.sql checksum mismatch: applied=" + base::Sha256Hex("CREATE TABLE a (x);") +
                " current=" + base::Sha256Hex("CREATE TABLE a (y);"));
  EXPECT_TRUE(tableExists("early"));  // sorts first, so it was applied in its place
  EXPECT_FALSE(tableExists("b"));
}

TEST_F(MigrateTest, FailingStatementLeavesNothingOfItsFile) {
  migrations_.Write("001_a.sql", "CREATE TABLE a (x);");
  // The first statement succeeds before the second fails, so the absence of table b shows that the
  // rollback also undoes a CREATE TABLE that had already run.
  migrations_.Write("002_b.sql", "CREATE TABLE b (x);\nINSERT INTO missing VALUES (1);\n");
  auto failed = Migrate(ctx_, *db_, dir());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "execute migration 002_b.sql: no such table: missing");
  EXPECT_TRUE(tableExists("a"));
  EXPECT_FALSE(tableExists("b"));
  EXPECT_EQ(ledger().size(), 1u);
  EXPECT_TRUE(ledger().contains("001_a.sql"));
}

TEST_F(MigrateTest, WhitespaceOnlyFileIsRecordedWithItsChecksum) {
  migrations_.Write("001_blank.sql", " \n\t\n");
  ASSERT_TRUE(Migrate(ctx_, *db_, dir()));
  // The hash covers the raw bytes. Trimming serves only to decide whether there is anything to
  // run.
  EXPECT_EQ(ledger().at("001_blank.sql"), checksum(" \n\t\n"));
  EXPECT_EQ(checksum(" \n\t\n"), base::Sha256Hex(" \n\t\n"));
}

TEST_F(MigrateTest, ReportsDirectoryProblems) {
  // The empty path is refused before the database is touched, whereas a missing directory is
  // noticed only after the ledger table has been ensured.
  auto empty = Migrate(ctx_, *db_, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "migrations dir is required");

  const std::string missing = dir() + "/nope";
  auto gone = Migrate(ctx_, *db_, missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "read migrations dir: open " + missing + ": no such file or directory");
}

TEST_F(MigrateTest, RealMigrationsApplyCleanly) {
  // Runs the scripts of the source tree itself, so a broken one fails here. TW_SOURCE_DIR has to
  // be defined by the build.
  ASSERT_TRUE(Migrate(ctx_, *db_, std::string(TW_SOURCE_DIR) + "/migrations"));
  for (const char* table : {"users", "sessions", "projects", "tags", "project_tags", "releases", "api_keys",
                            "api_key_project_access", "api_key_tag_access", "audit_logs"}) {
    EXPECT_TRUE(tableExists(table)) << table;
  }
}

}  // namespace
}  // namespace tidewell::db
