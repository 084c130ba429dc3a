// The migrate program, run as a process with a controlled environment.
#include "db/migrate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "db/database.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs build/bin/migrate in dir with exactly the given environment.
Outcome runMigrate(const fs::path& dir, const std::vector<std::string>& env) {
  const fs::path outFile = dir / "stdout.txt";
  const fs::path errFile = dir / "stderr.txt";
  const std::string program = std::string(TW_BIN_DIR) + "/migrate";
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = testing::ReadFile(outFile);
  outcome.err = testing::ReadFile(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return outcome;
}

const std::string kMigrations = std::string(TW_SOURCE_DIR) + "/migrations";

TEST(MigrateProgram, RunsTwiceAndCreatesTheDatabaseDirectory) {
  testing::TempDir dir;
  const fs::path data = dir.Path() / "data" / "nested";
  const std::vector<std::string> env = {"DATA_DIR=" + data.string(), "MIGRATIONS_DIR=" + kMigrations};
  const std::string want = "migrations applied successfully to " + (data / "db.sqlite").string() + "\n";

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const Outcome o = runMigrate(dir.Path(), env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, want);
    EXPECT_EQ(o.err, "");
  }

  auto db = db::Open(base::Context::Background(), (data / "db.sqlite").string());
  ASSERT_TRUE(db) << db.error().Message();
  auto applied = db::appliedMigrations(base::Context::Background(), **db);
  ASSERT_TRUE(applied);
  auto files = db::listMigrationFiles(kMigrations);
  ASSERT_TRUE(files);
  EXPECT_EQ(applied->size(), files->size());
}

TEST(MigrateProgram, InvalidSettingTouchesNothing) {
  testing::TempDir dir;
  const fs::path data = dir.Path() / "data";
  const Outcome o =
      runMigrate(dir.Path(), {"DATA_DIR=" + data.string(), "MIGRATIONS_DIR=" + kMigrations, "SESSION_TTL=0s"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "tidewell migrate: SESSION_TTL must be greater than zero\n");
  EXPECT_FALSE(fs::exists(data));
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
  ASSERT_EQ(runMigrate(dir.Path(), env).status, 0);
  dir.Write("m/001_a.sql", "CREATE TABLE a (y);");
  const Outcome changed = runMigrate(dir.Path(), env);
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out, "");
  EXPECT_EQ(changed.err.rfind("tidewell migrate: migration 001_a.sql checksum mismatch: applied=", 0), 0u)
      << changed.err;
}

}  // namespace
}  // namespace tidewell
