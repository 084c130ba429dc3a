#include "db/database.h"

#include <filesystem>
#include <utility>

#include "base/fs.h"
#include "base/text.h"
#include "db/connection.h"
#include "db/pool.h"

namespace tidewell::db {

Tx::Tx(std::shared_ptr<lease> held, const base::Context& ctx) : held_(std::move(held)), ctx_(ctx) {}

// The source is marked done, so its destructor leaves alone the transaction that now belongs to
// the new object, and later calls on it give ErrTxDone.
Tx::Tx(Tx&& other) noexcept
    : held_(std::move(other.held_)), ctx_(other.ctx_), done_(std::exchange(other.done_, true)) {}

Tx::~Tx() {
  if (held_ && !done_) Rollback();
}

// The check made before Commit, Savepoint and the statement methods. Rollback does without it: it
// has to work after the context has ended, and this method calls it.
base::Result<void> Tx::usable() {
  if (done_) return base::Fail(ErrTxDone);
  if (auto ended = ctx_.Err(); !ended) {
    Rollback();
    return ended;
  }
  return {};
}

base::Result<void> Tx::finish(std::string_view sql) {
  // The context may have ended: finishing must not be interrupted by it.
  const base::Context background = base::Context::Background();
  auto result = held_->conn().exec(background, sql, {});
  if (!result && !held_->conn().autocommit()) {
    // A commit that failed leaves the transaction open (SQLITE_BUSY): drop it
    // so the connection is clean for the next caller.
    (void)held_->conn().exec(background, "ROLLBACK", {});
  }
  done_ = true;
  // Released only after SQLite has left the transaction; the next holder would otherwise find it
  // still open.
  held_.reset();
  if (!result) return base::Fail(result.error());
  return {};
}

base::Result<void> Tx::Commit() {
  if (auto ok = usable(); !ok) return ok;
  return finish("COMMIT");
}

base::Result<void> Tx::Rollback() {
  if (done_) return base::Fail(ErrTxDone);
  if (held_->conn().autocommit()) {
    // SQLite already rolled back on its own (after a failure such as a full disk).
    done_ = true;
    held_.reset();
    return base::Fail(ErrTxDone);
  }
  return finish("ROLLBACK");
}

base::Result<std::optional<base::Error>> Tx::Savepoint(const base::Context& ctx,
                                                       const std::function<base::Result<void>()>& step) {
  if (auto ok = usable(); !ok) return base::Fail(ok.error());
  if (auto begun = held_->conn().exec(ctx, "SAVEPOINT tw_step", {}); !begun)
    return base::Fail("begin savepoint", begun);
  auto stepped = step();
  // The step may have ended the transaction itself, for example with a statement on this Tx after
  // its context ended, where usable() rolls back. held_ is then empty, so this test must come
  // before the connection is used again.
  if (done_) return base::Fail(stepped ? ErrTxDone : stepped.error());
  // Undoing and releasing must not be cut short by the context: a savepoint
  // left open would hold the step's writes.
  const base::Context background = base::Context::Background();
  if (!stepped) {
    // Autocommit means SQLite dropped the whole transaction and the savepoint with it. ROLLBACK TO
    // would now fail, and its error would hide the step's own.
    if (held_->conn().autocommit()) return base::Fail(stepped.error());
    if (auto undone = held_->conn().exec(background, "ROLLBACK TO tw_step", {}); !undone) {
      return base::Fail("roll back to savepoint", undone);
    }
  }
  // ROLLBACK TO undoes the writes but keeps the savepoint open, so a failed step needs the RELEASE
  // as much as a successful one.
  if (auto released = held_->conn().exec(background, "RELEASE tw_step", {}); !released) {
    return base::Fail("release savepoint", released);
  }
  if (!stepped) return std::optional<base::Error>(stepped.error());
  return std::nullopt;
}

base::Result<void> Tx::execScript(const base::Context& ctx, std::string_view script) {
  if (auto ok = usable(); !ok) return ok;
  return held_->conn().execScript(script, ctx);
}

base::Result<ExecResult> Tx::execArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) {
  if (auto ok = usable(); !ok) return base::Fail(ok.error());
  return held_->conn().exec(ctx, sql, args);
}

base::Result<Rows> Tx::queryArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) {
  if (auto ok = usable(); !ok) return base::Fail(ok.error());
  return queryOn(held_, ctx, sql, args);
}

base::Result<void> Database::visit(const base::Context& ctx, const VisitWork& work) { return pool_->visit(ctx, work); }

Database::Database(std::unique_ptr<connection> conn) : pool_(std::make_shared<connPool>(std::move(conn))) {}

Database::~Database() { Close(); }

base::Result<Tx> Database::BeginTx(const base::Context& ctx) {
  auto held = pool_->acquire(ctx);
  if (!held) return base::Fail(held.error());
  if (auto begun = (*held)->conn().exec(ctx, "BEGIN", {}); !begun) return base::Fail(begun.error());
  return Tx(std::move(*held), ctx);
}

// Success only means that the connection could be had: no SQL is run, and the lease is dropped on
// return.
base::Result<void> Database::Ping(const base::Context& ctx) {
  auto held = pool_->acquire(ctx);
  if (!held) return base::Fail(held.error());
  return {};
}

void Database::Close() { pool_->close(); }

base::Result<ExecResult> Database::execArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) {
  auto held = pool_->acquire(ctx);
  if (!held) return base::Fail(held.error());
  return (*held)->conn().exec(ctx, sql, args);
}

base::Result<Rows> Database::queryArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) {
  auto held = pool_->acquire(ctx);
  if (!held) return base::Fail(held.error());
  return queryOn(std::move(*held), ctx, sql, args);
}

base::Result<std::shared_ptr<Database>> Open(const base::Context& ctx, const std::string& path) {
  if (path.empty()) return base::Fail("sqlite path is required");
  const std::filesystem::path file(path);
  std::filesystem::path dir = file.parent_path();
  // A bare file name such as db.sqlite has an empty parent path, which stands for the current
  // directory.
  if (dir.empty()) dir = ".";
  if (auto made = base::MakeDirs(dir, 0750); !made) return base::Fail("create sqlite dir", made);

  auto conn = connection::open(path);
  if (!conn) return base::Fail("open sqlite database", conn);
  auto db = std::make_shared<Database>(std::move(*conn));
  // From here on the handle closes itself on every failure path.
  if (auto applied = applyPragmas(ctx, *db); !applied) return base::Fail(applied.error());
  if (auto pinged = db->Ping(ctx); !pinged) return base::Fail("ping sqlite database", pinged);
  return db;
}

// Foreign keys, the busy timeout and the synchronous level belong to the connection and must be
// set at each open, while WAL mode is stored in the file.
base::Result<void> applyPragmas(const base::Context& ctx, Database& db) {
  static constexpr std::string_view pragmas[] = {
      "PRAGMA foreign_keys = ON;",
      "PRAGMA journal_mode = WAL;",
      "PRAGMA busy_timeout = 5000;",
      "PRAGMA synchronous = NORMAL;",
  };
  for (const std::string_view pragma : pragmas) {
    if (auto applied = db.ExecContext(ctx, pragma); !applied) {
      return base::Fail("apply sqlite pragma " + base::Quote(pragma), applied);
    }
  }
  return {};
}

}  // namespace tidewell::db
