// The database bound of a client API request: what one SQLite connection does
// for GET /api/v1/projects/{slug}/releases/latest (key lookup by hash,
// last_used_at update, project by slug, the access query, the latest release),
// run back to back through the same services and repositories the server uses.
// Also seeds a data directory for bench/http/client_api.
//
// Usage:
//   db_bound seed <data dir> <migrations dir> <file>...
//       project "acme", a download key and one release per file (version = the
//       file's name, uploaded in the order given); prints "key <raw key>" and
//       "release <file name> <id>" lines.
//   db_bound run <data dir> <seconds> <raw key>
//       the request's statements in a loop for the given time, then the same
//       without the last_used_at update; prints the rates.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "apikeys/service.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/reader.h"
#include "base/unique_fd.h"
#include "db/database.h"
#include "db/migrate.h"
#include "db/store.h"
#include "releases/service.h"
#include "storage/local_store.h"

namespace {

using namespace tidewell;
using Clock = std::chrono::steady_clock;

const base::Context ctx = base::Context::Background();

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "db_bound: %s\n", message.c_str());
  std::exit(1);
}

template <typename T>
T must(base::Result<T> result, const char* step) {
  if (!result) die(std::string(step) + ": " + result.error().Message());
  return std::move(*result);
}

void must(const base::Result<void>& result, const char* step) {
  if (!result) die(std::string(step) + ": " + result.error().Message());
}

class fdReader final : public base::Reader {
 public:
  explicit fdReader(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n < 0) return base::Fail("read input");
    return static_cast<std::size_t>(n);
  }

 private:
  base::UniqueFd fd_;
};

db::Store openStore(const std::filesystem::path& dataDir) {
  return db::NewStore(must(db::Open(ctx, (dataDir / "db.sqlite").string()), "open database"));
}

int seed(const std::filesystem::path& dataDir, const std::string& migrations, int argc, char** files) {
  auto database = must(db::Open(ctx, (dataDir / "db.sqlite").string()), "open database");
  must(db::Migrate(ctx, *database, migrations), "migrate");
  db::Store store = db::NewStore(std::move(database));
  const db::Project project = must(store.Projects.Create(ctx, {"Acme", "acme", "Benchmark project"}), "project");

  apikeys::CreateParams key;
  key.Name = "bench";
  key.ScopeMode = {db::ScopeMode::AllProjects};
  key.CanDownload = true;
  const apikeys::CreateResult created = must(apikeys::NewService(store).Create(ctx, key), "create key");
  std::printf("key %s\n", created.RawKey.c_str());

  releases::Service service =
      releases::NewService(store, must(storage::NewLocal((dataDir / "artifacts").string()), "artifact store"));
  for (int i = 0; i < argc; ++i) {
    const std::filesystem::path file = files[i];
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) die("open " + file.string());
    releases::UploadParams params;
    params.ProjectID = project.ID;
    params.Version = file.filename().string();
    params.OriginalFilename = file.filename().string();
    params.DeclaredType = "application/octet-stream";
    params.Reader = std::make_unique<fdReader>(std::move(fd));
    const releases::UploadResult uploaded = must(service.Upload(ctx, std::move(params)), "upload");
    std::printf("release %s %lld\n", file.filename().c_str(), static_cast<long long>(uploaded.Release.ID));
  }
  store.Close();
  return 0;
}

// Runs step until seconds have passed; requests per second.
template <typename F>
double rate(double seconds, F&& step) {
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  long long n = 0;
  while (Clock::now() < until) {
    for (int i = 0; i < 64; ++i) step();
    n += 64;
  }
  return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

int run(const std::filesystem::path& dataDir, double seconds, const std::string& rawKey) {
  db::Store store = openStore(dataDir);
  const apikeys::Service keys = apikeys::NewService(store);

  const auto lookups = [&](const db::APIKey& key) {
    const db::Project project = must(store.Projects.GetBySlug(ctx, "acme"), "project by slug");
    if (!must(keys.CanAccessProject(ctx, key, project.ID), "access query")) die("key may not see acme");
    (void)must(store.Releases.GetLatestByProjectID(ctx, project.ID), "latest release");
  };
  // What requireAPIKey and apiLatestRelease ask of the database.
  const double full = rate(seconds, [&] { lookups(must(keys.Authenticate(ctx, rawKey), "authenticate").APIKey); });
  // The same reads, the last_used_at update left out.
  const std::string hash = base::Sha256Hex(rawKey);
  const double readOnly = rate(seconds, [&] { lookups(must(store.APIKeys.GetByHash(ctx, hash), "key by hash")); });

  std::printf("latest-release statements: %.0f req/s\n", full);
  std::printf("without last_used_at update: %.0f req/s\n", readOnly);
  store.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seed" && argc >= 4) return seed(argv[2], argv[3], argc - 4, argv + 4);
  if (mode == "run" && argc == 5) return run(argv[2], std::atof(argv[3]), argv[4]);
  std::fprintf(stderr,
               "usage: db_bound seed <data dir> <migrations dir> <file>...\n"
               "       db_bound run <data dir> <seconds> <raw key>\n");
  return 2;
}
