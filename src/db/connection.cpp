/*
 * Runs SQL on one SQLite connection and keeps its prepared statements for reuse. In exec, prepare
 * checks a statement out, bind fills it, step runs it to the end, and the statement's destructor
 * hands it back to the cache. While SQLite runs, active_ points to the caller's context, so that
 * the progress handler can stop the work once that context ends. The connection is opened without
 * SQLite's mutex, and neither cache_ nor active_ is locked, so one thread at a time may use it.
 * Cached statements point into the connection and must be gone before it is destroyed.
 */
#include "db/connection.h"

#include <cctype>
#include <limits>
#include <utility>
#include <variant>

namespace tidewell::db {

namespace {

// Statements the programs use are a fixed set; the cap only guards against a
// caller that builds SQL text on the fly.
constexpr std::size_t kCacheLimit = 256;

// How many virtual-machine steps pass between checks of the caller's context.
constexpr int kProgressSteps = 1000;

struct sqliteFree {
  void operator()(char* p) const { sqlite3_free(p); }
};

// The cast matters: isspace is undefined for negative values, which bytes above 127 can be where
// char is signed.
bool blank(std::string_view text) {
  for (const char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

// Nulls the source's pointers so that its destructor does nothing. Otherwise it would reset the
// statement and clear the in-use flag while the new holder is still working with it.
statement::statement(statement&& other) noexcept
    : raw_(std::exchange(other.raw_, nullptr)),
      inUse_(std::exchange(other.inUse_, nullptr)),
      owned_(std::move(other.owned_)) {}

statement::~statement() {
  if (raw_ == nullptr) return;
  // Resetting ends a half-read statement and with it the statement's hold on the database;
  // bindings survive a reset and need their own call. The flag is cleared last, once the entry is
  // ready for the next caller. A one-use statement skips this and is finalized by owned_.
  if (inUse_ != nullptr) {
    sqlite3_reset(raw_);
    sqlite3_clear_bindings(raw_);
    *inUse_ = false;
  }
}

void configureSqlite() {
  // Refused once the library is initialised (a use elsewhere came first), which only costs the speed.
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
}

base::Result<std::unique_ptr<connection>> connection::open(const std::string& path) {
  configureSqlite();
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqliteHandle db(raw);
  if (rc != SQLITE_OK) {
    return base::Fail(db ? std::string(sqlite3_errmsg(db.get())) : std::string(sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  return std::make_unique<connection>(std::move(db), key{});
}

connection::connection(sqliteHandle db, key) : db_(std::move(db)) {
  // SQLite keeps this raw pointer, so the object must stay at one address; it is neither copied
  // nor moved.
  sqlite3_progress_handler(db_.get(), kProgressSteps, &connection::onProgress, this);
}

connection::~connection() {
  // With statements still alive, sqlite3_close_v2 would put off the real close until the last one
  // is finalized.
  cache_.clear();
  db_.reset();
}

// A non-zero result makes SQLite abandon the running statement with SQLITE_INTERRUPT.
int connection::onProgress(void* self) {
  const base::Context* ctx = static_cast<connection*>(self)->active_;
  return ctx != nullptr && ctx->Done() ? 1 : 0;
}

// An interrupt is reported as the context's error only if the context has really ended; otherwise
// SQLite's message stands.
base::Error connection::lastError(int rc, const base::Context& ctx) const {
  if ((rc & 0xff) == SQLITE_INTERRUPT) {
    if (auto done = ctx.Err(); !done) return done.error();
  }
  return base::Error(sqlite3_errmsg(db_.get()));
}

base::Result<statement> connection::prepare(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end() && !it->second.inUse) {
    it->second.inUse = true;
    return statement(it->second.stmt.get(), &it->second.inUse);
  }
  // SQLite takes the length as an int, so a longer text would not survive the cast below.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return base::Fail("sql: statement text too long");
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
  stmtHandle stmt(raw);
  if (rc != SQLITE_OK) return base::Fail(std::string(sqlite3_errmsg(db_.get())));
  // Blank or comment-only text prepares without an error but yields no statement.
  if (!stmt) return base::Fail("sql: empty statement");
  // SQLite compiles only the first statement and points tail behind it. Anything but whitespace
  // there is refused, even a comment after the closing semicolon.
  if (!blank(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)))) {
    return base::Fail("sql: more than one statement in the text");
  }
  // Reached with a cached text when its entry is checked out. Entries are not evicted, so once 256
  // are held, each new text is prepared for one use every time.
  if (cache_.contains(sql) || cache_.size() >= kCacheLimit) return statement(std::move(stmt));
  auto [it, inserted] = cache_.emplace(std::string(sql), cached{std::move(stmt), true});
  // Both pointers stay valid as the map grows: rehashing an unordered_map does not move its
  // elements.
  return statement(it->second.stmt.get(), &it->second.inUse);
}

base::Result<void> connection::bind(const statement& stmt, std::span<const Arg> args) {
  sqlite3_stmt* raw = stmt.get();
  const int want = sqlite3_bind_parameter_count(raw);
  // SQLite would treat an unbound parameter as NULL without complaint, so the count must match
  // exactly. It is the highest parameter number: a text using ?1 twice wants one argument.
  if (static_cast<std::size_t>(want) != args.size()) {
    return base::Fail("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers parameters from 1, so args[0] goes to parameter 1.
    const int index = static_cast<int>(i) + 1;
    const int rc = std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            return sqlite3_bind_null(raw, index);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return sqlite3_bind_int64(raw, index, v);
          } else if constexpr (std::is_same_v<V, double>) {
            return sqlite3_bind_double(raw, index, v);
          } else {
            const std::string_view text(v);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the arguments need not outlive this
            // call.
            return sqlite3_bind_text64(raw, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          }
        },
        args[i].value());
    if (rc != SQLITE_OK) return base::Fail(std::string(sqlite3_errmsg(db_.get())));
  }
  return {};
}

base::Result<int> connection::step(const statement& stmt, const base::Context& ctx) {
  active_ = &ctx;
  const int rc = sqlite3_step(stmt.get());
  // Cleared at once, because the context belongs to the caller and may be gone before the next
  // step.
  active_ = nullptr;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  return base::Fail(lastError(rc, ctx));
}

base::Result<void> connection::execScript(std::string_view script, const base::Context& ctx) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string text(script);
  char* raw = nullptr;
  active_ = &ctx;
  const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &raw);
  active_ = nullptr;
  const std::unique_ptr<char, sqliteFree> message(raw);
  if (rc == SQLITE_OK) return {};
  if ((rc & 0xff) == SQLITE_INTERRUPT) {
    if (auto done = ctx.Err(); !done) return base::Fail(done.error());
  }
  return base::Fail(message ? std::string(message.get()) : std::string(sqlite3_errstr(rc)));
}

base::Result<ExecResult> connection::exec(const base::Context& ctx, std::string_view sql, std::span<const Arg> args) {
  if (auto done = ctx.Err(); !done) return base::Fail(done.error());
  auto stmt = prepare(sql);
  if (!stmt) return base::Fail(stmt.error());
  if (auto bound = bind(*stmt, args); !bound) return base::Fail(bound.error());
  // Rows are stepped over and dropped, so a statement that returns some still runs to completion.
  for (;;) {
    auto rc = step(*stmt, ctx);
    if (!rc) return base::Fail(rc.error());
    if (*rc == SQLITE_DONE) break;
  }
  // Both values belong to the connection, not the statement, so they are read before anything else
  // runs on it. After a statement that inserts nothing, the row id is still that of an earlier
  // insert.
  return ExecResult{sqlite3_changes64(db_.get()), sqlite3_last_insert_rowid(db_.get())};
}

}  // namespace tidewell::db
