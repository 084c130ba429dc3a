// `migrate --backup DIR` beside a running server under load, and a restore as
// README.md describes it: the copied database and artifacts, checked against
// the manifest by sha256sum, served by a new server.
#include "db/backup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "support/curl.h"
#include "support/process.h"
#include "support/server_program.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Answer = testing::CurlAnswer;

// A server on its own data directory, and curl with the key against it.
class Served {
 public:
  // The body of the constructor reads work_ and data_, which the initializer list has already
  // filled. StartServer passes the port to the lambda, so the settings can name it, and reports
  // the same port through port_, which Curl puts into its URLs.
  Served(const fs::path& work, fs::path data, std::string key)
      : work_(work), data_(std::move(data)), key_(std::move(key)) {
    server_ = testing::StartServer(
        work_,
        [&](int port) {
          std::vector<std::string> env = testing::ServerEnv(port, data_);
          // The load loop asks far more often than a client may.
          env.insert(env.end(), {"APP_CLIENT_RATE_LIMIT_PER_MINUTE=600000", "APP_CLIENT_RATE_LIMIT_BURST=10000"});
          return env;
        },
        &port_);
  }

  // curl with args against path; the body goes to the file out, or is returned.
  Answer Curl(const std::string& args, const std::string& path, const fs::path& out = {}) const {
    return testing::Curl({.Args = args,
                          .URL = "http://127.0.0.1:" + std::to_string(port_) + path,
                          .BearerKey = key_,
                          .BodyFile = out,
                          .MaxSeconds = 20});
  }

  // Publishes content as version of acme-app; the new release's id, or 0.
  std::int64_t Publish(const std::string& version, const std::string& content) const {
    // scratch has to outlive the Curl call below, because curl reads the upload from it by path.
    testing::TempDir scratch;
    const fs::path file = scratch.Write("app-" + version + ".bin", content);
    const Answer a =
        Curl("-F version=" + version + " -F 'artifact=@" + file.string() + "'", "/api/v1/projects/acme-app/releases");
    // 0 stands for failure, and callers test for it. An answer of 200, which the server gives to a
    // repeated publish, counts as failure too, so each call needs a version that is not yet taken.
    if (a.Status != 201) return 0;
    return nlohmann::json::parse(a.Body)["release"]["id"].get<std::int64_t>();
  }

  // The reference is valid only as long as this Served lives.
  [[nodiscard]] const testing::ChildProcess& Process() const { return *server_; }

 private:
  fs::path work_;
  fs::path data_;
  std::string key_;
  int port_ = 0;
  std::unique_ptr<testing::ChildProcess> server_;
};

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Served needs the key for its requests, so seeding comes first. The project comes last
    // because it is created through the running server, and Publish posts releases to it.
    key_ = testing::SeedFullKey(data());
    served_ = std::make_unique<Served>(dir_.Path(), data(), key_);
    const Answer project =
        served_->Curl(R"(-X PUT -H 'Content-Type: application/json' --data '{"name":"Acme App","description":""}')",
                      "/api/v1/projects/acme-app");
    // A fatal failure in SetUp keeps the test body from running, so no test works against a
    // project that was not created.
    ASSERT_EQ(project.Status, 201) << project.Body;
  }

  [[nodiscard]] fs::path data() const { return dir_.Path() / "data"; }

  // migrate with the server's settings and args.
  [[nodiscard]] testing::Outcome migrate(const std::vector<std::string>& args) const {
    // This is the data directory the running server has open, so a backup reads a live database.
    // The port is 0 because the command is only run here, not connected to.
    return testing::RunProgram("migrate", dir_.Path(), testing::ServerEnv(0, data()), args);
  }

  // Declared before served_ and so destroyed after it: the server goes before its directory does.
  testing::TempDir dir_;
  std::string key_;
  std::unique_ptr<Served> served_;
};

// Four releases with known contents are published first, then a thread mixes uploads with checked
// downloads while the backup runs. The copy is then checked three ways: by the manifest, by its
// database rows and by downloads from a second server.
TEST_F(Backup, TakenUnderLoadRestoresIntoANewDataDirectory) {
  std::vector<std::string> contents;
  for (int n = 0; n < 4; ++n) {
    // The sizes grow from 256 KiB to 1 MiB (n = 2 gives 786432 bytes), and each n has its own
    // seed, so a mixed-up artifact shows in its checksum.
    contents.push_back(testing::UnrepeatedBytes((256 << 10) * (n + 1), 0x9E3779B97F4A7C15ULL + n));
    ASSERT_NE(served_->Publish("1." + std::to_string(n), contents.back()), 0);
  }

  // Uploads and downloads go on until the backup is done (a few seconds at most).
  std::atomic<bool> stop{false};
  // The counters are raised on the load thread. They are compared only after join, when they no
  // longer change.
  std::atomic<int> uploads{0};
  std::atomic<int> downloads{0};
  std::atomic<int> failures{0};
  // The thread holds references to locals of this test, so it must be joined before any early
  // return. That is why the ASSERT on the backup's status waits until after load.join(): leaving
  // with a joinable thread would terminate the program.
  std::thread load([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (int n = 0; !stop && std::chrono::steady_clock::now() < deadline; ++n) {
      // Versions 2.n cannot collide with 1.0 to 1.3 published above, so each upload is expected to
      // be a new release.
      if (served_->Publish("2." + std::to_string(n), testing::UnrepeatedBytes(64 << 10, 0xD1B54A32D192ED03ULL + n))) {
        ++uploads;
      } else {
        ++failures;
      }
      // This relies on the new database numbering releases from 1 in publish order: n = 5 asks for
      // release 2 and compares it with contents[1].
      const Answer got = served_->Curl("", "/api/v1/releases/" + std::to_string(1 + n % 4) + "/download");
      if (got.Status == 200 && base::Sha256Hex(got.Body) == base::Sha256Hex(contents[n % 4])) {
        ++downloads;
      } else {
        ++failures;
      }
    }
  });
  // The pauses before and after the backup let the load run on both sides of it, so that the
  // counts checked below are above zero.
  std::this_thread::sleep_for(300ms);
  // The test creates neither backups nor the directory below it, so the command has to make both
  // levels.
  const fs::path backup = dir_.Path() / "backups/2026-01-01";
  const testing::Outcome taken = migrate({"--backup", backup.string()});
  std::this_thread::sleep_for(300ms);
  stop = true;
  load.join();

  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.err, "");
  EXPECT_NE(taken.out.find("backed up to " + (backup / "tidewell.db").string()), std::string::npos) << taken.out;
  EXPECT_NE(taken.out.find("written to " + (backup / "artifacts.manifest").string()), std::string::npos) << taken.out;
  EXPECT_GT(uploads.load(), 0);
  EXPECT_GT(downloads.load(), 0);
  EXPECT_EQ(failures.load(), 0);

  // The restore of README.md: the database copy, the artifacts copied after it,
  // sha256sum and the size check over the manifest, then a server.
  const fs::path restored = dir_.Path() / "restored";
  fs::create_directories(restored);
  // The server looks for db.sqlite in its data directory, so the copy is renamed on the way.
  fs::copy_file(backup / "tidewell.db", restored / "db.sqlite");
  // The live directory may hold files of releases published after the database was copied. The
  // manifest check passes over them, since it visits only the paths that are listed.
  fs::copy(data() / "artifacts", restored / "artifacts", fs::copy_options::recursive);
  const std::string manifest = (backup / "artifacts.manifest").string();
  std::string out;
  // Manifest paths are relative to the artifacts directory, hence the cd. With --strict a
  // malformed line fails the check as well, while lines that start with # are skipped as comments.
  EXPECT_EQ(
      testing::RunShell(
          "cd '" + (restored / "artifacts").string() + "' && sha256sum --quiet --strict -c '" + manifest + "'", &out),
      0)
      << out;
  // For a line such as "# size 262144 acme-app/1.0/app-1.0.bin" the first two words are dropped
  // and path takes the rest, spaces included. The loop is the last command of the pipeline, so its
  // exit 1 becomes the shell's status.
  EXPECT_EQ(testing::RunShell("cd '" + (restored / "artifacts").string() + "' && grep '^# size ' '" + manifest +
                                  "' | while read -r _ _ size path; do "
                                  "[ \"$(stat -c %s \"$path\")\" = \"$size\" ] || { echo \"$path\"; exit 1; }; done",
                              &out),
            0)
      << out;

  auto rows = db::ListArtifactRows((restored / "db.sqlite").string());
  ASSERT_TRUE(rows) << rows.error().Message();
  // Uploads of the load thread may be in the copy too, so there can be more rows than the four
  // contents; those four are expected first.
  ASSERT_GE(rows->size(), contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ((*rows)[i].ChecksumSHA256, base::Sha256Hex(contents[i]));
  }

  // The first server is gone before the second starts, so what follows is served from the restored
  // directory. The old key still works because it is in the copied database.
  served_.reset();
  const Served again(dir_.Path(), restored, key_);
  // This covers the rows from the load as well. Their contents were not kept, so the checksum in
  // the row is the reference.
  for (const db::ArtifactRow& row : *rows) {
    SCOPED_TRACE(row.StoragePath);
    const fs::path file = dir_.Path() / "downloaded";
    const Answer got = again.Curl("", "/api/v1/releases/" + std::to_string(row.ReleaseID) + "/download", file);
    EXPECT_EQ(got.Status, 200);
    EXPECT_EQ(base::Sha256Hex(testing::ReadFile(file)), row.ChecksumSHA256);
  }
  EXPECT_EQ(again.Process().Out().find("level=ERROR"), std::string::npos) << again.Process().Out();
}

TEST_F(Backup, ReportsAMissingArtifactAfterWritingEverything) {
  ASSERT_NE(served_->Publish("1.0", "first build"), 0);
  ASSERT_NE(served_->Publish("1.1", "second build"), 0);
  // The path is made of project, version and uploaded file name, as Publish named it.
  fs::remove(data() / "artifacts/acme-app/1.0/app-1.0.bin");

  const fs::path backup = dir_.Path() / "backup";
  const testing::Outcome taken = migrate({"--backup", backup.string()});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err,
            "tidewell migrate: release 1: artifact acme-app/1.0/app-1.0.bin is missing\n"
            "tidewell migrate: check artifacts: 1 of 2 artifacts are missing or differ\n");
  EXPECT_TRUE(fs::exists(backup / "tidewell.db"));
  const std::string manifest = testing::ReadFile(backup / "artifacts.manifest");
  // The missing artifact must stay listed, so that a later check of the manifest reports it. The
  // two spaces are what sha256sum puts between sum and path.
  EXPECT_NE(manifest.find("  acme-app/1.0/app-1.0.bin\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(base::Sha256Hex("second build") + "  acme-app/1.1/app-1.1.bin\n"), std::string::npos)
      << manifest;
}

TEST_F(Backup, RefusesADirectoryInUseAndOtherArguments) {
  testing::TempDir taken;
  taken.Write("tidewell.db", "an older backup");
  const fs::path file = taken.Write("a-file", "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first two cases fail on the directory itself. The others must fail on the arguments alone:
  // no value, an empty value, an unknown option and one argument too many.
  const std::vector<Case> cases{
      {{"--backup", taken.Path().string()}, "backup dir " + taken.Path().string() + " is not empty"},
      {{"--backup", file.string()}, "backup dir " + file.string() + " is not a directory"},
      {{"--backup"}, "usage: migrate [--backup DIR | --move-to-s3]"},
      {{"--backup", ""}, "usage: migrate [--backup DIR | --move-to-s3]"},
      {{"--restore", "x"}, "usage: migrate [--backup DIR | --move-to-s3]"},
      {{"--backup", "a", "b"}, "usage: migrate [--backup DIR | --move-to-s3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const testing::Outcome o = migrate(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "tidewell migrate: " + c.err + "\n");
    EXPECT_EQ(o.out, "");
  }
  // The refused runs must leave the older backup as it was.
  EXPECT_EQ(testing::ReadFile(taken.Path() / "tidewell.db"), "an older backup");
}

}  // namespace
}  // namespace tidewell
