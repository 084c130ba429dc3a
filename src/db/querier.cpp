/*
 * Turns a prepared SQLite statement into rows that the caller steps through and copies into typed
 * variables. queryOn binds the arguments and moves the lease and the statement into a Rows; Next
 * then runs the statement one row at a time, and scanInto converts the current row through
 * readColumn. The end of the rows, a failed step or Close gives up the statement first and the
 * lease second. The pool has a single connection, so a Rows left open keeps other callers queued.
 * Row reads one row through the same path and closes the Rows behind it.
 */
#include "db/querier.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "base/text.h"
#include "db/connection.h"
#include "db/pool.h"

namespace tidewell::db {

const base::Error ErrNoRows = base::Error::Sentinel("sql: no rows in result set");
const base::Error ErrTxDone = base::Error::Sentinel("sql: transaction has already been committed or rolled back");
const base::Error ErrDBClosed = base::Error::Sentinel("sql: database is closed");

namespace {

// The text is fetched before its length because the fetch may convert the value, and the byte
// count must be that of the converted form. Passing the length keeps embedded zero bytes.
std::string columnText(sqlite3_stmt* stmt, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

// Shortest decimal form that reads back as the same double: 0.5 gives "0.5". The longest such form
// has 24 characters, so the buffer suffices and ec is not looked at.
std::string realText(double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// The readers take the column's type, which readColumn asks SQLite for once.
base::Result<std::int64_t> columnInt64(sqlite3_stmt* stmt, int col, int type, std::string_view kind) {
  switch (type) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, col);
    case SQLITE_NULL:
      return base::Fail("converting NULL to " + std::string(kind) + " is unsupported");
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, col);
      // -2^63 and 2^63 are exact doubles; only whole numbers in between fit.
      if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || std::trunc(v) != v) {
        return base::Fail("converting real " + realText(v) + " to " + std::string(kind) + ": invalid syntax");
      }
      // The cast is undefined outside the int64 range, so the check has to come first. 3.0 becomes
      // 3, while 3.5 and 2^63 were refused above.
      return static_cast<std::int64_t>(v);
    }
    // Text and blobs must be a whole decimal number: "42" gives 42, while "42x", " 42", "+42" and
    // an empty value fail.
    default: {
      const std::string text = columnText(stmt, col);
      std::int64_t v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // Tested before the general failure below, which would otherwise report a number with too
      // many digits as a syntax error.
      if (ec == std::errc::result_out_of_range) {
        return base::Fail("converting text " + base::Quote(text) + " to " + std::string(kind) + ": value out of range");
      }
      if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return base::Fail("converting text " + base::Quote(text) + " to " + std::string(kind) + ": invalid syntax");
      }
      return v;
    }
  }
}

// Integers beyond 2^53 may be rounded: 9007199254740993 arrives as 9007199254740992. Text too
// large for a double, such as "1e999", gets the same "invalid syntax" error as malformed text.
base::Result<double> columnDouble(sqlite3_stmt* stmt, int col, int type) {
  switch (type) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, col);
    case SQLITE_NULL:
      return base::Fail("converting NULL to double is unsupported");
    default: {
      const std::string text = columnText(stmt, col);
      double v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return base::Fail("converting text " + base::Quote(text) + " to double: invalid syntax");
      }
      return v;
    }
  }
}

// Callers rule out NULL first; here it would fall to the default case and come out as an empty
// string.
std::string columnString(sqlite3_stmt* stmt, int col, int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT:
      return realText(sqlite3_column_double(stmt, col));
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(stmt, col);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
      return blob == nullptr ? std::string() : std::string(static_cast<const char*>(blob), size);
    }
    default:
      return columnText(stmt, col);
  }
}

base::Result<void> readColumn(sqlite3_stmt* stmt, int col, const Dest& dest) {
  // Asked before any value is read, since SQLite leaves the reported type undefined once a read
  // has converted the column.
  const int type = sqlite3_column_type(stmt, col);
  const bool isNull = type == SQLITE_NULL;
  return std::visit(
      [&](auto* target) -> base::Result<void> {
        using T = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          auto v = columnInt64(stmt, col, type, "int64");
          if (!v) return base::Fail(v.error());
          *target = *v;
        } else if constexpr (std::is_same_v<T, int>) {
          auto v = columnInt64(stmt, col, type, "int");
          if (!v) return base::Fail(v.error());
          // 3000000000 fits int64 but not a 32-bit int, so it fails here instead of being cut
          // down.
          if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
            return base::Fail("converting " + std::to_string(*v) + " to int: value out of range");
          }
          *target = static_cast<int>(*v);
        } else if constexpr (std::is_same_v<T, double>) {
          auto v = columnDouble(stmt, col, type);
          if (!v) return base::Fail(v.error());
          *target = *v;
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (isNull) return base::Fail("converting NULL to string is unsupported");
          *target = columnString(stmt, col, type);
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          // NULL clears the target, so a value from the previous row cannot linger when the caller
          // reuses its variables.
          if (isNull) {
            target->reset();
          } else {
            *target = columnString(stmt, col, type);
          }
        } else {
          // A new target type in Dest stops the build here until it gets a branch of its own.
          static_assert(std::is_same_v<T, std::optional<std::int64_t>>);
          if (isNull) {
            target->reset();
          } else {
            auto v = columnInt64(stmt, col, type, "int64");
            if (!v) return base::Fail(v.error());
            *target = *v;
          }
        }
        return {};
      },
      dest.target());
}

}  // namespace

struct Rows::State {
  State(std::shared_ptr<lease> h, statement s, const base::Context& c)
      : held(std::move(h)), stmt(std::move(s)), ctx(c) {}

  // May run repeatedly, since resetting empty members does nothing. err is kept, so Rows::Err
  // still reports the failure after closing.
  void close() {
    onRow = false;
    stmt.reset();  // before the lease: the statement must be reset while the connection is still ours
    held.reset();
  }

  // Declared before stmt so that it is destroyed after it: move assignment drops the old State
  // without calling close(), and the member order alone then keeps the statement from outliving
  // the lease.
  std::shared_ptr<lease> held;
  std::optional<statement> stmt;
  base::Context ctx;
  std::optional<base::Error> err;
  bool onRow = false;
};

Rows::Rows(std::unique_ptr<State> state) : state_(std::move(state)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
// state_ is null once the Rows has been moved from.
Rows::~Rows() {
  if (state_) state_->close();
}

// False means either the end or a failure; only Err tells them apart.
bool Rows::Next() {
  if (!state_ || !state_->stmt) return false;
  State& s = *state_;
  if (auto done = s.ctx.Err(); !done) {
    s.err = done.error();
    s.close();
    return false;
  }
  auto rc = s.held->conn().step(*s.stmt, s.ctx);
  if (!rc) {
    s.err = rc.error();
    s.close();
    return false;
  }
  // The connection goes back as soon as the last row has been passed, even if the Rows object
  // lives on.
  if (*rc == SQLITE_DONE) {
    s.close();
    return false;
  }
  s.onRow = true;
  return true;
}

base::Result<void> Rows::Err() const {
  if (state_ && state_->err) return base::Fail(*state_->err);
  return {};
}

base::Result<void> Rows::Close() {
  if (state_) state_->close();
  return {};
}

base::Result<void> Rows::scanInto(std::span<const Dest> dests) {
  if (!state_ || !state_->stmt) return base::Fail("sql: Rows are closed");
  if (!state_->onRow) return base::Fail("sql: Scan called without calling Next");
  sqlite3_stmt* stmt = state_->stmt->get();
  const int columns = sqlite3_column_count(stmt);
  if (static_cast<std::size_t>(columns) != dests.size()) {
    return base::Fail("sql: expected " + std::to_string(columns) + " destination arguments in Scan, not " +
                      std::to_string(dests.size()));
  }
  // Targets are written as the columns are read: when column 1 fails, target 0 already holds its
  // new value.
  for (int col = 0; col < columns; ++col) {
    if (auto read = readColumn(stmt, col, dests[static_cast<std::size_t>(col)]); !read) {
      const char* name = sqlite3_column_name(stmt, col);
      return base::Fail("sql: Scan error on column index " + std::to_string(col) + ", name " +
                        base::Quote(name == nullptr ? "" : name) + ": " + read.error().Message());
    }
  }
  return {};
}

base::Result<Rows> queryOn(std::shared_ptr<lease> held, const base::Context& ctx, std::string_view sql,
                           std::span<const Arg> args) {
  if (auto done = ctx.Err(); !done) return base::Fail(done.error());
  connection& conn = held->conn();
  auto stmt = conn.prepare(sql);
  if (!stmt) return base::Fail(stmt.error());
  if (auto bound = conn.bind(*stmt, args); !bound) return base::Fail(bound.error());
  // Nothing has been stepped yet, so errors from running the statement appear in Next. On the
  // earlier returns the local statement is destroyed before the held parameter, which keeps the
  // same release order.
  return Rows(std::make_unique<Rows::State>(std::move(held), std::move(*stmt), ctx));
}

base::Result<void> Row::Err() const {
  if (!rows_) return base::Fail(rows_.error());
  return {};
}

base::Result<void> Row::scanInto(std::span<const Dest> dests) {
  if (!rows_) return base::Fail(rows_.error());
  Rows& rows = *rows_;
  if (!rows.Next()) {
    // Checked before reporting ErrNoRows, so that a cancelled or failed query is not mistaken for
    // a missing row.
    if (auto err = rows.Err(); !err) return base::Fail(err.error());
    return base::Fail(ErrNoRows);
  }
  auto scanned = rows.scanInto(dests);
  // Closed only after the scan, which needs the live statement, and also when the scan failed.
  // Further rows are ignored, and a second call finds the Rows closed and returns ErrNoRows.
  rows.Close();
  return scanned;
}

}  // namespace tidewell::db
