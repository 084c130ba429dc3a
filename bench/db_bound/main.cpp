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
//   db_bound seed-many <data dir> <migrations dir> <keys> <projects> <file>...
//       that many download keys for all projects and projects p01, p02, ...
//       with one release per file each; prints "key <raw key>" and
//       "project <slug>" lines. May follow seed on the same directory.
//   db_bound run <data dir> <seconds> <raw key> [<keys file> <slug>...]
//       each for the given time: the request's statements back to back, the
//       same grouped into one visit and read transaction as the server runs
//       them, without the last_used_at update, and with the update on every
//       request; with a file of raw keys (one a line) and slugs also
//       the mix of every key with every project in rotation. Prints the rates.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apikeys/key.h"
#include "apikeys/service.h"
#include "base/clock.h"
#include "base/context.h"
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

db::Store migratedStore(const std::filesystem::path& dataDir, const std::string& migrations) {
  auto database = must(db::Open(ctx, (dataDir / "db.sqlite").string()), "open database");
  must(db::Migrate(ctx, *database, migrations), "migrate");
  return db::NewStore(std::move(database));
}

void printKey(const db::Store& store) {
  apikeys::CreateParams key;
  key.Name = "bench";
  key.ScopeMode = {db::ScopeMode::AllProjects};
  key.CanDownload = true;
  const apikeys::CreateResult created = must(apikeys::NewService(store).Create(ctx, key, {}), "create key");
  std::printf("key %s\n", created.RawKey.c_str());
}

// One release per file, in the order given; the ids in that order.
std::vector<std::int64_t> upload(const releases::Service& service, std::int64_t projectID,
                                 std::span<char* const> files) {
  std::vector<std::int64_t> ids;
  for (const char* name : files) {
    const std::filesystem::path file = name;
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) die("open " + file.string());
    releases::UploadParams params;
    params.ProjectID = projectID;
    params.Version = file.filename().string();
    params.OriginalFilename = file.filename().string();
    params.DeclaredType = "application/octet-stream";
    params.Reader = std::make_unique<fdReader>(std::move(fd));
    ids.push_back(must(service.Upload(ctx, std::move(params)), "upload").Release.ID);
  }
  return ids;
}

releases::Service releaseService(const db::Store& store, const std::filesystem::path& dataDir) {
  return releases::NewService(store, std::make_shared<storage::LocalStore>(
                                         must(storage::NewLocal((dataDir / "artifacts").string()), "artifact store")));
}

int seed(const std::filesystem::path& dataDir, const std::string& migrations, std::span<char* const> files) {
  db::Store store = migratedStore(dataDir, migrations);
  const db::Project project = must(store.Projects.Create(ctx, {"Acme", "acme", "Benchmark project"}), "project");
  printKey(store);
  const std::vector<std::int64_t> ids = upload(releaseService(store, dataDir), project.ID, files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::printf("release %s %lld\n", std::filesystem::path(files[i]).filename().c_str(),
                static_cast<long long>(ids[i]));
  }
  store.Close();
  return 0;
}

int seedMany(const std::filesystem::path& dataDir, const std::string& migrations, int keys, int projects,
             std::span<char* const> files) {
  if (keys < 1 || projects < 1) die("seed-many needs at least one key and one project");
  db::Store store = migratedStore(dataDir, migrations);
  for (int i = 0; i < keys; ++i) printKey(store);
  const releases::Service service = releaseService(store, dataDir);
  for (int i = 1; i <= projects; ++i) {
    char slug[16];
    std::snprintf(slug, sizeof slug, "p%02d", i);
    const db::Project project =
        must(store.Projects.Create(ctx, {std::string("Project ") + slug, slug, "Benchmark project"}), "project");
    (void)upload(service, project.ID, files);
    std::printf("project %s\n", slug);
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

std::vector<std::string> readKeys(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) die("open " + file.string());
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) keys.push_back(line);
  }
  if (keys.empty()) die(file.string() + " holds no keys");
  return keys;
}

int run(const std::filesystem::path& dataDir, double seconds, const std::string& rawKey,
        const std::optional<std::filesystem::path>& keysFile, std::span<char* const> slugs) {
  db::Store store = openStore(dataDir);
  const apikeys::Service keys = apikeys::NewService(store);
  const base::SystemClock clock;

  // What accessibleProjectBySlug and apiLatestRelease ask of the database.
  const auto lookups = [&](const db::APIKey& key, std::string_view slug) {
    const db::Project project = must(store.Projects.GetBySlug(ctx, slug), "project by slug");
    if (!project.IsActive) die(std::string(slug) + " is archived");
    if (!must(keys.CanAccessProject(ctx, key, project.ID), "access query")) {
      die("key may not see " + std::string(slug));
    }
    (void)must(store.Releases.GetLatestByProjectID(ctx, project.ID), "latest release");
  };
  // requireAPIKey's lookup first, as the server runs it.
  const double full =
      rate(seconds, [&] { lookups(must(keys.Authenticate(ctx, rawKey), "authenticate").APIKey, "acme"); });
  // The same reads, the last_used_at update left out.
  const auto byHash = [&] { return must(store.APIKeys.GetByHash(ctx, apikeys::hashAPIKey(rawKey)), "key by hash"); };
  const double readOnly = rate(seconds, [&] { lookups(byHash(), "acme"); });
  // The update on every request, whether or not the stamp would change.
  const double touching = rate(seconds, [&] {
    const db::APIKey key = byHash();
    must(store.APIKeys.TouchLastUsedAt(ctx, key.ID, clock.Now()), "touch last_used_at");
    lookups(key, "acme");
  });

  // The same statements grouped as the server runs them: the key and the
  // three reads in one visit and one read transaction, the stamp when due.
  const double grouped = rate(seconds, [&] {
    bool allowed = false;
    const auto state = keys.AuthenticateReading(ctx, rawKey, [&](const db::APIKey& key) {
      lookups(key, "acme");
      allowed = true;
    });
    if (!state || !allowed) die("authenticate with the reads failed");
  });

  std::printf("latest-release statements: %.0f req/s\n", full);
  std::printf("in one visit as the server groups them: %.0f req/s\n", grouped);
  std::printf("without last_used_at update: %.0f req/s\n", readOnly);
  std::printf("with last_used_at update on every request: %.0f req/s\n", touching);

  if (keysFile) {
    const std::vector<std::string> raw = readKeys(*keysFile);
    // Request n takes key n mod K and project (n / K) mod P: every pair
    // once in K * P requests, the rotation bench/http/client_api's wrk script uses.
    std::size_t n = 0;
    const double mixed = rate(seconds, [&] {
      const std::string& key = raw[n % raw.size()];
      const char* slug = slugs[(n / raw.size()) % slugs.size()];
      ++n;
      lookups(must(keys.Authenticate(ctx, key), "authenticate").APIKey, slug);
    });
    std::printf("mixed %zu keys x %zu projects: %.0f req/s\n", raw.size(), slugs.size(), mixed);
  }
  store.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::span<char* const> args(argv, static_cast<std::size_t>(argc));
  if (mode == "seed" && argc >= 4) return seed(argv[2], argv[3], args.subspan(4));
  if (mode == "seed-many" && argc >= 6) {
    return seedMany(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), args.subspan(6));
  }
  if (mode == "run" && argc == 5) return run(argv[2], std::atof(argv[3]), argv[4], std::nullopt, {});
  if (mode == "run" && argc >= 7) return run(argv[2], std::atof(argv[3]), argv[4], argv[5], args.subspan(6));
  std::fprintf(stderr,
               "usage: db_bound seed <data dir> <migrations dir> <file>...\n"
               "       db_bound seed-many <data dir> <migrations dir> <keys> <projects> <file>...\n"
               "       db_bound run <data dir> <seconds> <raw key> [<keys file> <slug>...]\n");
  return 2;
}
