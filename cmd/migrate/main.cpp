// migrate: brings the database schema up to date and exits. Settings come
// from the environment only. With --backup DIR it instead writes an online
// copy of the database and a manifest of the artifact files into DIR. With
// --move-to-s3 it copies the local artifacts into the bucket of the S3 settings.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/artifact_store.h"
#include "base/context.h"
#include "base/fs.h"
#include "config/config.h"
#include "db/backup.h"
#include "db/database.h"
#include "db/migrate.h"
#include "storage/manifest.h"
#include "storage/move_to_bucket.h"

namespace {

namespace fs = std::filesystem;
using namespace tidewell;

int fail(const base::Error& err) {
  std::fprintf(stderr, "tidewell migrate: %s\n", err.Message().c_str());
  return 1;
}

int migrate(const config::Config& cfg) {
  const base::Context ctx = base::Context::Background();
  auto db = db::Open(ctx, cfg.SQLitePath);
  if (!db) return fail(db.error());
  // The handle closes the database on the way out.
  if (auto migrated = db::Migrate(ctx, **db, cfg.MigrationsDir); !migrated) return fail(migrated.error());

  std::printf("migrations applied successfully to %s\n", cfg.SQLitePath.c_str());
  std::fflush(stdout);
  return 0;
}

// A backup never mixes with older files: DIR is created, or must be empty.
base::Result<void> prepareBackupDir(const fs::path& dir) {
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) return base::Fail("backup dir " + dir.string() + " is not a directory");
    if (!fs::is_empty(dir, ec) || ec) return base::Fail("backup dir " + dir.string() + " is not empty");
    return {};
  }
  if (auto made = base::MakeDirs(dir, 0750); !made) return base::Fail("create backup dir", made);
  return {};
}

base::Result<void> writeNewFile(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) return base::Fail(base::SysError("open " + path.string(), errno));
  auto written = base::WriteAll(fd, content, "write " + path.string());
  if (written && ::fsync(fd) != 0) written = base::Fail(base::SysError("fsync " + path.string(), errno));
  ::close(fd);
  return written;
}

int backup(const config::Config& cfg, const std::string& target) {
  std::error_code ec;
  const fs::path dir = fs::absolute(target, ec).lexically_normal();
  if (ec) return fail(base::Error("resolve backup dir: " + ec.message()));
  if (auto prepared = prepareBackupDir(dir); !prepared) return fail(prepared.error());

  const fs::path database = dir / "tidewell.db";
  auto pages = db::BackupDatabase(base::Context::Background(), cfg.SQLitePath, database.string());
  if (!pages) return fail(base::Wrap("backup database", pages.error()));
  std::printf("database %s backed up to %s (%d pages)\n", cfg.SQLitePath.c_str(), database.c_str(), *pages);
  std::fflush(stdout);

  // The manifest lists what the copy refers to, not what the live database
  // holds by now.
  auto rows = db::ListArtifactRows(database.string());
  if (!rows) return fail(rows.error());
  std::vector<storage::ManifestEntry> entries;
  int problems = 0;
  for (const db::ArtifactRow& row : *rows) {
    storage::ManifestEntry entry{row.StoragePath, row.SizeBytes, row.ChecksumSHA256};
    if (auto checked = storage::CheckManifestEntry(cfg.ArtifactsDir, entry); !checked) {
      fail(base::Wrap("release " + std::to_string(row.ReleaseID), checked.error()));
      ++problems;
    }
    entries.push_back(std::move(entry));
  }
  const fs::path manifest = dir / "artifacts.manifest";
  if (auto written = writeNewFile(manifest, storage::FormatManifest(entries)); !written) {
    return fail(base::Wrap("write manifest", written.error()));
  }
  std::printf("artifacts manifest of %zu releases written to %s (files in %s)\n", entries.size(), manifest.c_str(),
              cfg.ArtifactsDir.c_str());
  std::fflush(stdout);
  if (problems > 0) {
    return fail(base::Error("check artifacts: " + std::to_string(problems) + " of " + std::to_string(entries.size()) +
                            " artifacts are missing or differ"));
  }
  return 0;
}

// Every release's artifact into the bucket, each checked by reading it back.
// The rows keep their storage paths, which the bucket's keys are made of, so
// the server only needs ARTIFACT_STORE=s3 afterwards; local files stay.
int moveToS3(const config::Config& cfg) {
  if (cfg.ArtifactStore != config::ArtifactBackend::S3) {
    return fail(base::Error("--move-to-s3 requires ARTIFACT_STORE=s3 and the S3 settings"));
  }
  auto bucket = app::OpenS3Store(cfg);
  if (!bucket) return fail(bucket.error());
  auto local = storage::NewLocal(cfg.ArtifactsDir);
  if (!local) return fail(local.error());
  auto rows = db::ListArtifactRows(cfg.SQLitePath);
  if (!rows) return fail(rows.error());
  int copied = 0;
  int there = 0;
  int problems = 0;
  for (const db::ArtifactRow& row : *rows) {
    auto moved = storage::MoveToBucket(*local, *bucket, row.StoragePath, row.ChecksumSHA256);
    if (!moved) {
      fail(base::Wrap("release " + std::to_string(row.ReleaseID) + " (" + row.StoragePath + ")", moved.error()));
      ++problems;
    } else {
      ++(*moved == storage::MoveOutcome::Copied ? copied : there);
    }
  }
  std::printf("artifacts of %zu releases in bucket %s: %d copied, %d already there\n", rows->size(),
              cfg.S3Bucket.c_str(), copied, there);
  std::fflush(stdout);
  if (problems > 0) {
    return fail(base::Error("move to s3: " + std::to_string(problems) + " of " + std::to_string(rows->size()) +
                            " artifacts were not moved"));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const bool backingUp = args.size() == 2 && args[0] == "--backup" && !args[1].empty();
  const bool moving = args.size() == 1 && args[0] == "--move-to-s3";
  if (!args.empty() && !backingUp && !moving) return fail(base::Error("usage: migrate [--backup DIR | --move-to-s3]"));

  auto cfg = config::Load();
  if (!cfg) return fail(cfg.error());
  if (moving) return moveToS3(*cfg);
  return backingUp ? backup(*cfg, std::string(args[1])) : migrate(*cfg);
}
