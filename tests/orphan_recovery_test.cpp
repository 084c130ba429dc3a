// An upload killed between moving its artifact into place and writing its
// row, and deletes killed between their steps, then the server program
// started on the same data directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/migrate.h"
#include "db/store.h"
#include "releases/service.h"
#include "storage/local_store.h"
#include "support/process.h"
#include "support/readers.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// Stops an upload or a delete at a chosen point by killing a forked child inside one of the
// service's hooks, then checks the files and rows it left. After that the server program runs once
// on the same data directory, and its log, the files and the rows show how it settled the remains.
// Each phase opens its own store, and the parent closes its store before it forks or starts the
// server, so no database connection is shared between processes.
const std::string kSource = TW_SOURCE_DIR;
const base::Context ctx = base::Context::Background();

// Migrates at every open, so the first call on a new directory also creates the schema. Errors are
// thrown because a function that returns a value can't use ASSERT.
db::Store openStore(const fs::path& dataDir) {
  auto opened = db::Open(ctx, (dataDir / "db.sqlite").string());
  if (!opened) throw std::runtime_error(opened.error().Message());
  if (auto migrated = db::Migrate(ctx, **opened, kSource + "/migrations"); !migrated) {
    throw std::runtime_error(migrated.error().Message());
  }
  return db::NewStore(std::move(*opened));
}

std::shared_ptr<storage::LocalStore> openArtifacts(const fs::path& dataDir) {
  auto artifacts = storage::NewLocal((dataDir / "artifacts").string());
  if (!artifacts) throw std::runtime_error(artifacts.error().Message());
  return std::make_shared<storage::LocalStore>(std::move(*artifacts));
}

// The reader is owned by the parameters and used up by one upload, so each attempt needs new ones.
// Version and file name are fixed: in the project acme they give the path acme/1.0/app.zip that
// the tests look for.
releases::UploadParams appUpload(std::int64_t projectID, std::string content) {
  releases::UploadParams p;
  p.ProjectID = projectID;
  p.Version = "1.0";
  p.OriginalFilename = "app.zip";
  p.Reader = std::make_unique<testing::StringReader>(std::move(content));
  return p;
}

// n stays -1 when the query fails, so an error can't pass for an empty table.
std::int64_t releaseCount(const db::Store& store) {
  std::int64_t n = -1;
  (void)store.DB->QueryRowContext(ctx, "SELECT count(*) FROM releases").Scan(n);
  return n;
}

// Runs work in a child process on a service built with options, which work's
// hooks stop by calling the mark they are given; the child is killed there,
// as by a crash or kill -9.
using Marked = std::function<void()>;
void runAndKillAtTheMark(const fs::path& dataDir, const std::function<releases::ServiceOptions(Marked)>& options,
                         const std::function<void(const releases::Service&)>& work) {
  // The child writes one byte here at its mark, which tells the parent that the hook was reached.
  int marker[2];
  ASSERT_EQ(::pipe(marker), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(marker[0]);
    const Marked mark = [&] {
      // After the byte the child sleeps until it is killed. The hook never returns, so no later
      // step, destructor or rollback gets to run.
      [[maybe_unused]] const ssize_t n = ::write(marker[1], "c", 1);
      for (;;) ::pause();
    };
    // Opened in the child, after the fork: an SQLite connection must not be carried across one.
    const releases::Service service =
        releases::NewService(openStore(dataDir), openArtifacts(dataDir), nullptr, options(mark));
    work(service);
    ::_exit(1);  // only when work never reached its mark
  }
  ::close(marker[1]);
  pollfd ready{marker[0], POLLIN, 0};
  char got = 0;
  // Waits up to 20 s. The parent has closed its write end, so a child that exits early closes the
  // last one: poll returns at once, read gives 0 bytes, and marked is false.
  const bool marked = ::poll(&ready, 1, 20'000) == 1 && ::read(marker[0], &got, 1) == 1 && got == 'c';
  ::close(marker[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  // Reaped before marked is checked, so no zombie stays behind when the test fails.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(marked) << "the child never reached its mark";
  // Tells a kill apart from an exit: a child that got to _exit(1) would have WIFEXITED set
  // instead.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The upload stopped right after its commit.
void uploadAndKillAfterTheCommit(const fs::path& dataDir, std::int64_t projectID) {
  runAndKillAtTheMark(
      dataDir,
      [](Marked mark) {
        releases::ServiceOptions options;
        // Captured by value, because the parameter is gone by the time the service calls the hook.
        options.AfterCommit = [mark](std::string_view) { mark(); };
        return options;
      },
      [&](const releases::Service& service) { (void)service.Upload(ctx, appUpload(projectID, "the first try")); });
}

// The server program started on dataDir and stopped again; its standard output.
std::string startAndStopServer(const fs::path& workDir, const fs::path& dataDir) {
  testing::ChildProcess server(
      "server", workDir,
      {"APP_ADDR=127.0.0.1:" + std::to_string(testing::FreePort()), "DATA_DIR=" + dataDir.string(),
       "MIGRATIONS_DIR=" + kSource + "/migrations", "TEMPLATES_DIR=" + kSource + "/web/templates",
       "STATIC_DIR=" + kSource + "/web/static"});
  // Waiting for this line before the signal gives the recovery at startup time to finish and log.
  EXPECT_TRUE(server.WaitForOutput("starting server")) << server.Err();
  server.Signal(SIGTERM);
  // SIGTERM has to end in an orderly exit with status 0. Out() is read after that, when the output
  // is complete.
  EXPECT_EQ(server.Wait(), 0) << server.Err();
  return server.Out();
}

TEST(OrphanRecovery, AnArtifactLeftWithoutItsRowIsMovedAsideAtStartAndTheUploadThenSucceeds) {
  testing::TempDir dir;
  const fs::path data = dir.Path() / "data";
  fs::create_directories(data);
  std::int64_t projectID = 0;
  {
    db::Store store = openStore(data);
    auto project = store.Projects.Create(ctx, {"Acme", "acme", ""});
    ASSERT_TRUE(project) << project.error().Message();
    projectID = project->ID;
    // Closed before the fork below; only the id is carried on.
    store.Close();
  }

  uploadAndKillAfterTheCommit(data, projectID);
  // An ASSERT in a helper returns from the helper alone, so the test has to stop itself.
  if (HasFatalFailure()) return;
  const fs::path artifact = data / "artifacts/acme/1.0/app.zip";
  ASSERT_EQ(testing::ReadFile(artifact), "the first try");
  {
    db::Store store = openStore(data);
    // The file is in place but has no row: the commit in the hook's name is the artifact's, not
    // the database's.
    EXPECT_EQ(releaseCount(store), 0);
    store.Close();
  }

  const std::string out = startAndStopServer(dir.Path(), data);

  ASSERT_TRUE(fs::is_directory(data / "artifacts" / storage::kOrphansDir)) << out;
  std::vector<fs::path> moved;
  for (const auto& e : fs::recursive_directory_iterator(data / "artifacts" / storage::kOrphansDir)) {
    if (e.is_regular_file()) moved.push_back(e.path());
  }
  // Exactly one file: the sweep neither split nor duplicated the artifact.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(testing::ReadFile(moved[0]), "the first try");
  // .orphans/<time>/acme/1.0/app.zip, the time like 20261221T144501Z.
  const fs::path rel = fs::relative(moved[0], data / "artifacts" / storage::kOrphansDir);
  // The first component of the relative path is the time, and the rest must be the old storage
  // path. The length is 8 digits, T, 6 digits and Z: 16.
  const std::string stamp = rel.begin()->string();
  EXPECT_EQ(rel.lexically_relative(stamp), "acme/1.0/app.zip");
  EXPECT_EQ(stamp.size(), 16u) << stamp;
  EXPECT_EQ(stamp.find_first_not_of("0123456789TZ"), std::string::npos) << stamp;
  EXPECT_NE(out.find("level=WARN msg=\"orphan artifact moved aside\" from=" + artifact.string() +
                     " to=" + moved[0].string() + "\n"),
            std::string::npos)
      << out;
  // An earlier position in the log means an earlier event: the sweep is finished when the server
  // announces itself.
  EXPECT_LT(out.find("orphan artifact moved aside"), out.find("starting server"));

  // The same version and file name again: this works only because the orphan no longer occupies
  // the path.
  db::Store store = openStore(data);
  auto again = releases::NewService(store, openArtifacts(data)).Upload(ctx, appUpload(projectID, "the second try"));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Release.StoragePath, "acme/1.0/app.zip");
  EXPECT_EQ(testing::ReadFile(artifact), "the second try");
  EXPECT_EQ(releaseCount(store), 1);
  store.Close();
}

TEST(OrphanRecovery, ADeleteKilledBetweenItsStepsIsSettledAtStart) {
  // The row decides the outcome. Killed after FileSetAside, the row still exists, so the file goes
  // back; killed after RowDeleted, the row is gone, so the file is removed as well.
  const struct {
    releases::DeleteStep step;
    bool rowKept;
    const char* logged;
  } cases[] = {
      {releases::DeleteStep::FileSetAside, true, "interrupted delete undone"},
      {releases::DeleteStep::RowDeleted, false, "interrupted delete finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    testing::TempDir dir;
    const fs::path data = dir.Path() / "data";
    fs::create_directories(data);
    db::Release release;
    {
      db::Store store = openStore(data);
      auto project = store.Projects.Create(ctx, {"Acme", "acme", ""});
      ASSERT_TRUE(project) << project.error().Message();
      auto uploaded = releases::NewService(store, openArtifacts(data)).Upload(ctx, appUpload(project->ID, "kept?"));
      ASSERT_TRUE(uploaded) << uploaded.error().Message();
      release = uploaded->Release;
      store.Close();
    }

    runAndKillAtTheMark(
        data,
        [&](Marked mark) {
          releases::ServiceOptions options;
          // Called after each finished step, but only the step of this case stops the child: in
          // the RowDeleted case FileSetAside passes by first.
          options.DeleteStepDone = [mark, step = c.step](releases::DeleteStep done) {
            if (done == step) mark();
          };
          return options;
        },
        [&](const releases::Service& service) { (void)service.Delete(ctx, release, {}); });
    if (HasFatalFailure()) return;
    // What the kill left: the file aside, the row still there or gone.
    const fs::path artifact = data / "artifacts/acme/1.0/app.zip";
    // A file set aside keeps its storage path below a directory named after the release id. It is
    // there in both cases, as the file is removed only after the row.
    const fs::path aside = data / "artifacts" / storage::kDeletingDir / std::to_string(release.ID) / "acme/1.0/app.zip";
    EXPECT_FALSE(fs::exists(artifact));
    EXPECT_EQ(testing::ReadFile(aside), "kept?");
    {
      db::Store store = openStore(data);
      EXPECT_EQ(releaseCount(store), c.rowKept ? 1 : 0);
      store.Close();
    }

    const std::string out = startAndStopServer(dir.Path(), data);
    EXPECT_NE(out.find("level=WARN msg=\"" + std::string(c.logged) + "\" release_id=" + std::to_string(release.ID) +
                       " storage_path=acme/1.0/app.zip\n"),
              std::string::npos)
        << out;
    EXPECT_LT(out.find(c.logged), out.find("starting server"));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(data / "artifacts" / storage::kOrphansDir)) << "nothing is left for the orphan sweep";
    // File and row must agree again: both present or both gone.
    EXPECT_EQ(fs::exists(artifact), c.rowKept);
    if (c.rowKept) {
      EXPECT_EQ(testing::ReadFile(artifact), "kept?");
    }
    db::Store store = openStore(data);
    // The same count as before the start: recovery adjusts the file to the row and leaves the row
    // alone.
    EXPECT_EQ(releaseCount(store), c.rowKept ? 1 : 0);
    store.Close();
  }
}

}  // namespace
}  // namespace tidewell
