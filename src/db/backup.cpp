/*
 * Copies a live SQLite database into a new file, and reads the release rows out of a database
 * file. Both entry points open connections of their own through openFile instead of using the
 * process's shared one. A backup goes in a fixed order: pin a snapshot on the source, create the
 * destination, step the copy to its end, finish it, change the journal mode, and only then mark
 * the file as kept. Every early return leaves the cleanup to destructors, so the order of the
 * local declarations matters.
 */
#include "db/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "base/fs.h"
#include "db/connection.h"

namespace tidewell::db {

namespace {

struct backupFinisher {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};
using backupHandle = std::unique_ptr<sqlite3_backup, backupFinisher>;

// Unlinks path on destruction unless keep was set. Copying is deleted because the destructor of a
// second copy would unlink the file as well.
struct removeOnFailure {
  explicit removeOnFailure(std::string file) : path(std::move(file)) {}
  removeOnFailure(const removeOnFailure&) = delete;
  removeOnFailure& operator=(const removeOnFailure&) = delete;
  ~removeOnFailure() {
    if (!keep) ::unlink(path.c_str());
  }
  std::string path;
  bool keep = false;
};

constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr int kMaxRetries = 1500;  // about 30 seconds of pauses without progress

// Extended result codes carry their primary code in the low byte, so the mask catches the variants
// too: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
bool retryable(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The connection's own message is the more specific one; rc counts only when there is no handle to
// ask.
base::Error sqliteError(sqlite3* db, int rc) {
  return base::Error(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

base::Result<sqliteHandle> openFile(const std::string& path, int flags) {
  configureSqlite();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Taken over before rc is checked: SQLite usually hands out a handle even when the open fails,
  // and that handle holds the message and must still be closed.
  sqliteHandle db(raw);
  if (rc != SQLITE_OK) return base::Fail(sqliteError(db.get(), rc));
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

// Runs sql (no rows wanted), retrying while the database is busy or locked.
base::Result<void> execRetrying(const base::Context& ctx, sqlite3* db, const char* sql) {
  for (int attempt = 0;; ++attempt) {
    if (auto done = ctx.Err(); !done) return base::Fail(done.error());
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // Copied into a string because the next line frees SQLite's buffer.
    const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if (rc == SQLITE_OK) return {};
    // attempt starts at 0, so a database that stays busy gets 1501 tries with 1500 pauses between
    // them.
    if (!retryable(rc) || attempt >= kMaxRetries) return base::Fail(text);
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace

base::Result<int> BackupDatabase(const base::Context& ctx, const std::string& sourcePath, const std::string& destPath,
                                 int pagesPerStep) {
  auto source = openFile(sourcePath, SQLITE_OPEN_READWRITE);
  if (!source) return base::Fail("open backup source", source);
  sqlite3_busy_timeout(source->get(), 5000);

  // The snapshot: every step reads through this one transaction, so writes of
  // the server after it neither show in the copy nor restart it.
  if (auto begun = execRetrying(ctx, source->get(), "BEGIN"); !begun) return base::Fail("begin backup snapshot", begun);
  // A plain BEGIN is deferred and reads nothing yet. This first read is what fixes the snapshot;
  // without it, the snapshot would start only with the first backup step.
  if (auto read = execRetrying(ctx, source->get(), "SELECT count(*) FROM sqlite_schema"); !read) {
    return base::Fail("begin backup snapshot", read);
  }

  // Created here, exclusively and for the owner only: the copy holds password,
  // session and key hashes, and never replaces a file.
  const int fd = ::open(destPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // An existing file makes the exclusive create fail here, before the guard below exists, so the
  // refusal does not delete that file.
  if (fd < 0) return base::Fail(base::Wrap("open backup destination", base::SysError("create " + destPath, errno)));
  ::close(fd);
  // Declared before the destination's handle, so that it unlinks a failed copy once closed.
  removeOnFailure partial{destPath};
  // The file is still empty, which SQLite accepts as an empty database, so no create flag is
  // needed.
  auto dest = openFile(destPath, SQLITE_OPEN_READWRITE);
  if (!dest) return base::Fail("open backup destination", dest);

  int pages = 0;
  {
    // The inner scope ends the backup on every path before the destination is used again or
    // closed.
    backupHandle backup(sqlite3_backup_init(dest->get(), "main", source->get(), "main"));
    if (!backup) return base::Fail(base::Wrap("start backup", sqliteError(dest->get(), SQLITE_ERROR)));
    for (int retries = 0;;) {
      if (auto done = ctx.Err(); !done) return base::Fail(done.error());
      const int rc = sqlite3_backup_step(backup.get(), pagesPerStep);
      if (rc == SQLITE_DONE) break;
      if (rc == SQLITE_OK) {
        // Only pauses in a row count: any step that copies pages starts the allowance afresh, so a
        // long copy with scattered waits does not run out of retries.
        retries = 0;
        continue;
      }
      if (!retryable(rc) || ++retries > kMaxRetries) {
        return base::Fail(base::Wrap("backup step", base::Error(sqlite3_errstr(rc))));
      }
      std::this_thread::sleep_for(kRetryPause);
    }
    // Read before the finish call, which frees the backup object.
    pages = sqlite3_backup_pagecount(backup.get());
    // release() gives up ownership first, so the deleter cannot finish the same backup twice.
    // Finishing by hand is what makes the result code available; the deleter drops it.
    const int rc = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_OK) return base::Fail(base::Wrap("finish backup", sqliteError(dest->get(), rc)));
  }
  // The copy carries the source's write-ahead logging flag; a backup is one file.
  if (auto journal = execRetrying(ctx, dest->get(), "PRAGMA journal_mode = DELETE;"); !journal) {
    return base::Fail("set backup journal mode", journal);
  }
  // Must stay the last step: a return before it, even after a complete copy, removes the file.
  partial.keep = true;
  return pages;
}

base::Result<std::vector<ArtifactRow>> ListArtifactRows(const std::string& path) {
  auto db = openFile(path, SQLITE_OPEN_READONLY);
  if (!db) return base::Fail("open backup", db);
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(
      db->get(), "SELECT id, storage_path, size_bytes, checksum_sha256 FROM releases ORDER BY id", -1, &raw, nullptr);
  // Declared after db, so the statement is finalized before its connection closes.
  stmtHandle stmt(raw);
  if (prepared != SQLITE_OK) return base::Fail(base::Wrap("read backup releases", sqliteError(db->get(), prepared)));
  std::vector<ArtifactRow> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return base::Fail(base::Wrap("read backup releases", sqliteError(db->get(), rc)));
    // Copies the column, since SQLite's pointer lasts only until the next step. The length is
    // asked for after the text, so that it is the byte count of the UTF-8 form; a NULL column
    // becomes an empty string.
    const auto text = [&](int column) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), column));
      return bytes != nullptr ? std::string(bytes, sqlite3_column_bytes(stmt.get(), column)) : std::string();
    };
    rows.push_back({sqlite3_column_int64(stmt.get(), 0), text(1), sqlite3_column_int64(stmt.get(), 2), text(3)});
  }
  return rows;
}

}  // namespace tidewell::db
