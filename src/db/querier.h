// The SQL access layer that repositories are written against: three
// operations (ExecContext, QueryContext, QueryRowContext) with positional `?`
// parameters, offered by the database handle and by a transaction alike.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "db/value.h"

namespace tidewell::db {

// The single-row read found no row: "sql: no rows in result set".
extern const base::Error ErrNoRows;
// The transaction was already committed or rolled back.
extern const base::Error ErrTxDone;
// The database handle is closed or closing: "sql: database is closed".
extern const base::Error ErrDBClosed;

// What a statement changed.
struct ExecResult {
  std::int64_t RowsAffected = 0;
  std::int64_t LastInsertId = 0;
};

// Anything that hands out the columns of one row, in order: a Row, or a Rows
// positioned on a row. Lets one scan function per record serve both.
class rowScanner {
 public:
  // Stores the row's columns into dests (one per column, in order). Fails when
  // the counts differ or a value does not convert (NULL into a non-optional
  // destination, text that is no number into a number).
  template <typename... D>
  [[nodiscard]] base::Result<void> Scan(D&... dests) {
    const std::array<Dest, sizeof...(D)> targets{Dest(&dests)...};
    return scanInto(targets);
  }

 protected:
  ~rowScanner() = default;
  [[nodiscard]] virtual base::Result<void> scanInto(std::span<const Dest> dests) = 0;
};

class lease;
class connection;
class statement;

// A result set. It keeps the connection until it is closed: by Close, by its
// destructor, or by Next reaching the end or an error. No other statement of
// the process runs meanwhile (except on the transaction it came from), so
// iterate it at once and do not keep it.
class Rows final : public rowScanner {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  // Moves to the next row; false at the end or on an error (see Err), after
  // which the result set is closed.
  [[nodiscard]] bool Next();

  // The error that ended the iteration, if any.
  [[nodiscard]] base::Result<void> Err() const;

  // Releases the statement and the connection; later calls do nothing.
  base::Result<void> Close();

 protected:
  base::Result<void> scanInto(std::span<const Dest> dests) override;

 private:
  struct State;
  explicit Rows(std::unique_ptr<State> state);
  friend class Row;
  friend base::Result<Rows> queryOn(std::shared_ptr<lease> held, const base::Context& ctx, std::string_view sql,
                                    std::span<const Arg> args);

  std::unique_ptr<State> state_;
};

// The result of a single-row read. Scan reports ErrNoRows when the query found
// no row, or the query's own error. Scan it at once: until then it holds the
// connection.
class Row final : public rowScanner {
 public:
  explicit Row(base::Result<Rows> rows) : rows_(std::move(rows)) {}

  // The query's error, if it failed.
  [[nodiscard]] base::Result<void> Err() const;

 protected:
  base::Result<void> scanInto(std::span<const Dest> dests) override;

 private:
  base::Result<Rows> rows_;
};

// Runs sql on the connection held by `held`; the result set shares the lease.
[[nodiscard]] base::Result<Rows> queryOn(std::shared_ptr<lease> held, const base::Context& ctx, std::string_view sql,
                                         std::span<const Arg> args);

class querier {
 public:
  virtual ~querier() = default;

  // Runs one statement to its end (result rows are discarded).
  template <typename... A>
  [[nodiscard]] base::Result<ExecResult> ExecContext(const base::Context& ctx, std::string_view sql, const A&... args) {
    const std::array<Arg, sizeof...(A)> bound{Arg(args)...};
    return execArgs(ctx, sql, bound);
  }

  // Runs one query and returns its result set, to iterate and close.
  template <typename... A>
  [[nodiscard]] base::Result<Rows> QueryContext(const base::Context& ctx, std::string_view sql, const A&... args) {
    const std::array<Arg, sizeof...(A)> bound{Arg(args)...};
    return queryArgs(ctx, sql, bound);
  }

  // Runs one query for its first row.
  template <typename... A>
  [[nodiscard]] Row QueryRowContext(const base::Context& ctx, std::string_view sql, const A&... args) {
    const std::array<Arg, sizeof...(A)> bound{Arg(args)...};
    return Row(queryArgs(ctx, sql, bound));
  }

 protected:
  [[nodiscard]] virtual base::Result<ExecResult> execArgs(const base::Context& ctx, std::string_view sql,
                                                          std::span<const Arg> args) = 0;
  [[nodiscard]] virtual base::Result<Rows> queryArgs(const base::Context& ctx, std::string_view sql,
                                                     std::span<const Arg> args) = 0;
};

}  // namespace tidewell::db
