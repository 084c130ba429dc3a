// Internal: the one SQLite connection, its handles and its cache of prepared
// statements. Used only by the database handle, transactions and result sets,
// always by the holder of the connection's lease (see pool.h).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"
#include "db/value.h"

namespace tidewell::db {

struct sqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using sqliteHandle = std::unique_ptr<sqlite3, sqliteCloser>;

struct stmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using stmtHandle = std::unique_ptr<sqlite3_stmt, stmtFinalizer>;

// Sets up the library for this process before its first use; every open calls
// it first. Nothing here reads SQLite's memory statistics, and keeping them
// takes a process-wide mutex on each of the many allocations a statement makes.
void configureSqlite();

// A prepared statement checked out of the cache (or prepared for one use when
// the cached one is busy, as with a nested query inside a result set's loop).
// Giving it back resets it and clears its bindings.
class statement {
 public:
  statement(sqlite3_stmt* raw, bool* inUse) : raw_(raw), inUse_(inUse) {}
  explicit statement(stmtHandle owned) : raw_(owned.get()), owned_(std::move(owned)) {}
  statement(statement&& other) noexcept;
  statement& operator=(statement&&) = delete;
  statement(const statement&) = delete;
  ~statement();

  [[nodiscard]] sqlite3_stmt* get() const { return raw_; }

 private:
  sqlite3_stmt* raw_;
  bool* inUse_ = nullptr;  // the cache entry's flag; null for a one-use statement
  stmtHandle owned_;
};

class connection {
 public:
  // Opens (creating if missing) the database file at path, read-write.
  [[nodiscard]] static base::Result<std::unique_ptr<connection>> open(const std::string& path);
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // The statement for sql, prepared once and then reused.
  [[nodiscard]] base::Result<statement> prepare(std::string_view sql);

  // Binds args to the statement's positional parameters.
  [[nodiscard]] base::Result<void> bind(const statement& stmt, std::span<const Arg> args);

  // One step of stmt; a step interrupted because ctx ended reports ctx's error.
  // Returns SQLITE_ROW or SQLITE_DONE, anything else as an error.
  [[nodiscard]] base::Result<int> step(const statement& stmt, const base::Context& ctx);

  // Runs every statement of a script in order (no arguments).
  [[nodiscard]] base::Result<void> execScript(std::string_view script, const base::Context& ctx);

  // Prepares, binds and steps sql to its end.
  [[nodiscard]] base::Result<ExecResult> exec(const base::Context& ctx, std::string_view sql,
                                              std::span<const Arg> args);

  // True outside an explicit transaction.
  [[nodiscard]] bool autocommit() const { return sqlite3_get_autocommit(db_.get()) != 0; }

 private:
  struct key {};  // keeps construction to open()

 public:
  connection(sqliteHandle db, key);

 private:
  static int onProgress(void* self);
  [[nodiscard]] base::Error lastError(int rc, const base::Context& ctx) const;

  struct cached {
    stmtHandle stmt;
    bool inUse = false;
  };
  // Statement texts run to hundreds of bytes and differ mostly at their ends
  // (tables, conditions, order): the hash reads the length and the last 32
  // bytes, and the lookup's comparison settles the rest.
  struct textHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const {
      constexpr std::size_t kTail = 32;
      const std::string_view tail = s.size() > kTail ? s.substr(s.size() - kTail) : s;
      return std::hash<std::string_view>{}(tail) ^ s.size();
    }
  };

  sqliteHandle db_;
  // Declared after db_ so that the statements are finalized before the connection closes.
  std::unordered_map<std::string, cached, textHash, std::equal_to<>> cache_;
  const base::Context* active_ = nullptr;  // context of the step in progress, checked by onProgress
};

}  // namespace tidewell::db
