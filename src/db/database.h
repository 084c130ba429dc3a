// The database handle: one SQLite connection shared by the whole process,
// and transactions on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// The connection kept by one handler (its fiber, or its thread) from its next
// statement until this object goes: a few quick statements in a row then wait
// for the connection once, where each would otherwise queue again behind every
// other handler. Every other statement of the process waits meanwhile, so keep
// it across quick work only, never across a body read or a file operation.
class KeptConnection {
 public:
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // Gives the connection back now; later calls, and the destructor, do nothing.
  void End();

 private:
  friend class Database;
  explicit KeptConnection(std::shared_ptr<connPool> pool);

  std::shared_ptr<connPool> pool_;
  std::shared_ptr<lease> held_;  // set by the pool at the first statement
  bool ended_ = false;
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

  // Keeps the connection with the caller between its statements; see KeptConnection.
  [[nodiscard]] KeptConnection Keep();

  // Refuses new statements at once (ErrDBClosed), waits for the statement,
  // result set or transaction in progress to end, then closes the connection.
  // Later calls do nothing. The destructor closes too, so end result sets and
  // transactions of the calling thread first.
  void Close();

 protected:
  base::Result<ExecResult> execArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) override;
  base::Result<Rows> queryArgs(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) override;

 private:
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
