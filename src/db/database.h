// The database handle: one SQLite connection shared by the whole process,
// and transactions on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"

namespace tidewell::db {

class connection;
class connPool;
class lease;

// One open transaction. It holds the connection until Commit or Rollback (or
// its destructor, which rolls back); every other database use of the process
// waits meanwhile. Bound to the context it was begun with: once that ends,
// the next use rolls back and reports the context's error.
class Tx final : public querier {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx() override;

  // Ends the transaction keeping its changes. ErrTxDone when already ended;
  // the context's error (after a rollback) when the context has ended. A
  // failed commit is rolled back.
  [[nodiscard]] base::Result<void> Commit();

  // Ends the transaction dropping its changes. ErrTxDone when it had already
  // ended, also when SQLite ended it on its own after an error.
  base::Result<void> Rollback();

  // Runs step under a savepoint, so that a failing step undoes only its own
  // writes and the transaction goes on. Gives nullopt when step succeeded (its
  // writes stay in the transaction), else step's error, its writes undone.
  // Errors, after which the transaction can only end as a whole: the
  // context's, ErrTxDone, "begin savepoint: %w", "roll back to savepoint:
  // %w", "release savepoint: %w", and step's error unchanged when the
  // transaction ended with it (SQLite rolls a whole transaction back after
  // some failures, a full disk among them).
  [[nodiscard]] base::Result<std::optional<base::Error>> Savepoint(const base::Context& ctx,
                                                                   const std::function<base::Result<void>()>& step);

  // Runs every statement of a multi-statement script, in order (migrations).
  [[nodiscard]] base::Result<void> execScript(const base::Context& ctx, std::string_view script);

 protected:
  base::Result<ExecResult> execArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) override;
  base::Result<Rows> queryArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) override;

 private:
  friend class Database;
  Tx(std::shared_ptr<lease> held, const base::Context& ctx);
  [[nodiscard]] base::Result<void> usable();
  base::Result<void> finish(std::string_view sql);

  std::shared_ptr<lease> held_;
  base::Context ctx_;
  bool done_ = false;
};

// A visit's work, by reference (see Database::Visit).
struct VisitWork {
  void (*call)(void*);
  void* work;
  bool reading = false;  // only reads: run in one read transaction
  void operator()() const { call(work); }
};

// The database handle (a pool of exactly one connection, kept open for the
// handle's life). Safe to share between threads: statements and transactions
// run one at a time; callers that have to wait sleep in arrival order until the
// connection is free or their context ends (a caller that arrives just as it
// is freed may go first).
class Database final : public querier {
 public:
  // Takes the opened connection; use Open.
  explicit Database(std::unique_ptr<connection> conn);
  // Closes the handle (see Close).
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Begins a deferred transaction bound to ctx.
  [[nodiscard]] base::Result<Tx> BeginTx(const base::Context& ctx);

  // Waits for the connection under ctx: the context's error, ErrDBClosed, or success.
  [[nodiscard]] base::Result<void> Ping(const base::Context& ctx);

  // Runs work, a few quick statements, holding the connection from the first
  // to the last: it waits for the connection once, where each statement would
  // queue again behind every other caller. When another caller holds the
  // connection, a caller on a pausable stack queues work there instead, and the
  // holder runs it before giving the connection back, so that a busy
  // connection goes from one request's statements straight to the next
  // without handing itself over between threads. work may therefore run on
  // another thread while its caller waits, and every other use of the database
  // waits for it: it must not pause, sleep, or read bodies or files. What work
  // throws reaches the caller. Errors, with work not run: the context's,
  // ErrDBClosed.
  template <typename F>
  [[nodiscard]] base::Result<void> Visit(const base::Context& ctx, F&& work) {
    using Fn = std::remove_reference_t<F>;
    void* erased = const_cast<void*>(static_cast<const void*>(std::addressof(work)));
    return visit(ctx, VisitWork{[](void* fn) { (*static_cast<Fn*>(fn))(); }, erased});
  }

  // A visit whose work only reads: its statements share one read transaction,
  // which takes SQLite's file locks once instead of once per statement, and
  // see one snapshot. work must not begin a transaction.
  template <typename F>
  [[nodiscard]] base::Result<void> VisitReading(const base::Context& ctx, F&& work) {
    using Fn = std::remove_reference_t<F>;
    void* erased = const_cast<void*>(static_cast<const void*>(std::addressof(work)));
    return visit(ctx, VisitWork{[](void* fn) { (*static_cast<Fn*>(fn))(); }, erased, true});
  }

  // Refuses new statements at once (ErrDBClosed), waits for the statement,
  // result set or transaction in progress to end, then closes the connection.
  // Later calls do nothing. The destructor closes too, so end result sets and
  // transactions of the calling thread first.
  void Close();

 protected:
  base::Result<ExecResult> execArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) override;
  base::Result<Rows> queryArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) override;

 private:
  [[nodiscard]] base::Result<void> visit(const base::Context& ctx, const VisitWork& work);

  std::shared_ptr<connPool> pool_;
};

// Opens the database file at path: creates its directory (0750) when missing,
// opens or creates the file, applies the pragmas and pings. Errors: "sqlite
// path is required", "create sqlite dir: %w", "open sqlite database: %w", the
// pragma error of applyPragmas, "ping sqlite database: %w".
[[nodiscard]] base::Result<std::shared_ptr<Database>> Open(const base::Context& ctx, const std::string& path);

// Foreign keys on, write-ahead logging, a 5000 ms busy timeout, normal
// synchronisation. Error: "apply sqlite pragma %q: %w".
[[nodiscard]] base::Result<void> applyPragmas(const base::Context& ctx, Database& db);

}  // namespace tidewell::db
