// Online copies of the database file for backups, taken beside a running
// server, and the artifact rows of such a copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tidewell::db {

// Copies the database at sourcePath into a new file at destPath with SQLite's
// online backup, pagesPerStep pages at a time. The copy is one snapshot: a
// read transaction held on the source for the whole copy, which in write-ahead
// logging mode blocks no writer, so the server goes on writing meanwhile and
// the copy never restarts. A busy or locked source is retried until ctx ends
// or about 30 seconds pass without progress. The copy is left in rollback
// journal mode, a single self-contained file, created with mode 0600 (an
// existing file is refused). Returns the number of pages copied. The source
// must exist (it is never created). Errors: "open backup
// source: %w", "open backup destination: %w", "begin backup snapshot: %w",
// "start backup: %w", "backup step: %w", "finish backup: %w", "set backup
// journal mode: %w", the context's error.
[[nodiscard]] base::Result<int> BackupDatabase(const base::Context& ctx, const std::string& sourcePath,
                                               const std::string& destPath, int pagesPerStep = 256);

// One release's artifact as a database records it.
struct ArtifactRow {
  std::int64_t ReleaseID = 0;
  std::string StoragePath;
  std::int64_t SizeBytes = 0;
  std::string ChecksumSHA256;
};

// Every release's artifact row of the database file at path, withdrawn ones
// included, by release id; opened read-only. Errors: "open backup: %w",
// "read backup releases: %w".
[[nodiscard]] base::Result<std::vector<ArtifactRow>> ListArtifactRows(const std::string& path);

}  // namespace tidewell::db
