/*
 * Brings a SQLite database up to date with a directory of SQL scripts. Migrate prepares the ledger
 * table, loads the ledger into a map and lists the files, all before the first script runs. It
 * then walks the sorted names and hashes each file, either applying it or comparing its hash with
 * the recorded one. The ledger table is the only memory between runs, so a run that stopped
 * halfway can simply be started again.
 */
#include "db/migrate.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/text.h"

namespace tidewell::db {

namespace {

// The primary key on name makes a second insert of the same file fail, and applyMigration then
// rolls back the script that ran with it. SQLite fills applied_at in UTC, as the insert names just
// the other two columns.
constexpr std::string_view kLedgerTable = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  name TEXT PRIMARY KEY,
  checksum_sha256 TEXT NOT NULL,
  applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
))sql";

bool isMigrationName(std::string_view name) {
  const auto dot = name.rfind('.');
  // The npos test comes first because substr(npos) would throw. "backup.sql.bak" yields ".bak" and
  // is refused, while a file named just ".sql" is accepted.
  return dot != std::string_view::npos && name.substr(dot) == ".sql";
}

}  // namespace

base::Result<void> Migrate(const base::Context& ctx, Database& db, const std::string& dir) {
  if (dir.empty()) return base::Fail("migrations dir is required");
  if (auto ensured = db.ExecContext(ctx, kLedgerTable); !ensured) {
    return base::Fail("ensure schema_migrations table", ensured);
  }
  auto applied = appliedMigrations(ctx, db);
  if (!applied) return base::Fail(applied.error());
  auto names = listMigrationFiles(dir);
  if (!names) return base::Fail(names.error());

  for (const std::string& name : *names) {
    auto content = base::ReadWholeFile(std::filesystem::path(dir) / name);
    if (!content) return base::Fail("read migration " + name, content);
    // Applied files are read and hashed on every run too, as that is how a later edit is noticed.
    const std::string sum = checksum(*content);
    const auto recorded = applied->find(name);
    if (recorded == applied->end()) {
      if (auto done = applyMigration(ctx, db, name, sum, *content); !done) return done;
      continue;
    }
    if (recorded->second != sum) {
      return base::Fail("migration " + name + " checksum mismatch: applied=" + recorded->second + " current=" + sum);
    }
  }
  return {};
}

base::Result<std::map<std::string, std::string>> appliedMigrations(const base::Context& ctx, Database& db) {
  auto rows = db.QueryContext(ctx, "SELECT name, checksum_sha256 FROM schema_migrations");
  if (!rows) return base::Fail("load applied migrations", rows);
  std::map<std::string, std::string> applied;
  while (rows->Next()) {
    std::string name;
    std::string sum;
    if (auto scanned = rows->Scan(name, sum); !scanned) return base::Fail("scan applied migration", scanned);
    applied.emplace(std::move(name), std::move(sum));
  }
  // The loop also ends when reading fails. Without this check a partial map would be returned, and
  // Migrate would run scripts that are already applied.
  if (auto ended = rows->Err(); !ended) return base::Fail("iterate applied migrations", ended);
  return applied;
}

base::Result<std::vector<std::string>> listMigrationFiles(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return base::Fail(base::Wrap("read migrations dir", base::PathError("open", dir, ec)));
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // A failed type query gets its own error code so that it does not end the listing.
    // is_directory then returns false, and the entry is kept if its name fits.
    std::error_code typeErr;
    // A symbolic link counts by what it points to.
    if (it->is_directory(typeErr) || !isMigrationName(name)) continue;
    names.push_back(std::move(name));
  }
  // A failing increment makes the iterator equal to end, so the loop stops as if the listing were
  // complete. This check keeps a partial list from being applied.
  if (ec) return base::Fail(base::Wrap("read migrations dir", base::PathError("readdirent", dir, ec)));
  // std::string compares its bytes as unsigned char: byte order.
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<void> applyMigration(const base::Context& ctx, Database& db, std::string_view name, std::string_view sum,
                                  std::string_view sql) {
  const std::string label(name);
  auto tx = db.BeginTx(ctx);
  if (!tx) return base::Fail("begin migration " + label, tx);
  if (!base::TrimSpace(sql).empty()) {
    if (auto ran = tx->execScript(ctx, sql); !ran) {
      tx->Rollback();
      return base::Fail("execute migration " + label, ran);
    }
  }
  // The row goes into the same transaction as the script, so neither can be kept without the
  // other.
  if (auto recorded =
          tx->ExecContext(ctx, "INSERT INTO schema_migrations (name, checksum_sha256) VALUES (?, ?)", name, sum);
      !recorded) {
    tx->Rollback();
    return base::Fail("record migration " + label, recorded);
  }
  if (auto committed = tx->Commit(); !committed) return base::Fail("commit migration " + label, committed);
  return {};
}

std::string checksum(std::string_view content) { return base::Sha256Hex(content); }

}  // namespace tidewell::db
