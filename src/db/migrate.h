// Migrations: every "*.sql" file directly in a directory, applied once each in
// byte order of their names, each in its own transaction, and recorded with
// the SHA-256 of its bytes in the ledger table schema_migrations.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/database.h"

namespace tidewell::db {

// Applies the files not yet in the ledger. Stops at the first failure, leaving
// the files before it applied. Errors: "migrations dir is required", "ensure
// schema_migrations table: %w", those of appliedMigrations, listMigrationFiles
// and applyMigration, "read migration %s: %w", and "migration %s checksum
// mismatch: applied=%s current=%s" for an applied file that changed since.
[[nodiscard]] base::Result<void> Migrate(const base::Context& ctx, Database& db, const std::string& dir);

// Ledger rows: file name to recorded checksum.
[[nodiscard]] base::Result<std::map<std::string, std::string>> appliedMigrations(const base::Context& ctx,
                                                                                 Database& db);

// Names of the non-directory entries of dir whose extension (from the last dot)
// is exactly ".sql", in ascending byte order. Error: "read migrations dir: %w".
[[nodiscard]] base::Result<std::vector<std::string>> listMigrationFiles(const std::string& dir);

// Runs the script (unless it is only white space) and records it, atomically.
[[nodiscard]] base::Result<void> applyMigration(const base::Context& ctx, Database& db, std::string_view name,
                                                std::string_view sum, std::string_view sql);

// 64 lower-case hex digits of the SHA-256 of the file's bytes.
[[nodiscard]] std::string checksum(std::string_view content);

}  // namespace tidewell::db
