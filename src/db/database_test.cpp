/*
 * Tests the database handle, its transactions and result sets, and the waiting for its single
 * connection, against real SQLite files in temporary directories. After a few tests of opening, a
 * fixture gives each test a fresh table t. The concurrency tests occupy the connection with a
 * transaction, visit or result set, start other callers on threads, and pause between starts so
 * that the callers queue in a known order. Row ids then serve as the record of who got the
 * connection when, since each insert into t takes the next id.
 */
#include "db/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "base/pauser.h"
#include "support/temp_dir.h"

namespace tidewell::db {
namespace {

using namespace std::chrono_literals;
using base::Context;

// Throws instead of using ASSERT, which only works in functions returning void. Each call opens a
// separate handle, so a second call on the same directory gives a second connection to the same
// file.
std::shared_ptr<Database> openIn(const testing::TempDir& dir) {
  auto db = Open(Context::Background(), (dir.Path() / "db.sqlite").string());
  if (!db) throw std::runtime_error(db.error().Message());
  return *db;
}

// Waits for the connection without a time limit. Called on a thread that still holds an open Tx
// outside a visit, it would never return, so the tests end their transactions before they check
// the table.
std::int64_t queryInt(Database& db, std::string_view sql) {
  std::int64_t v = -1;
  auto scanned = db.QueryRowContext(Context::Background(), sql).Scan(v);
  if (!scanned) throw std::runtime_error(scanned.error().Message());
  return v;
}

// Runs sql on tx, for a step that only reports whether it worked.
base::Result<void> statement(Tx& tx, std::string_view sql) {
  if (auto done = tx.ExecContext(Context::Background(), sql); !done) return base::Fail(done.error());
  return {};
}

// Gives a thread just started the time to reach its wait: the pool's queue
// cannot be observed from outside.
void settle() { std::this_thread::sleep_for(50ms); }

TEST(Open, RequiresAPath) {
  auto db = Open(Context::Background(), "");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Message(), "sqlite path is required");
}

TEST(Open, CreatesTheDirectoryAndAppliesPragmas) {
  testing::TempDir dir;
  const auto path = dir.Path() / "a" / "b" / "db.sqlite";
  // The umask takes bits away from the mode given to mkdir. With 022, 0750 stays 0750, whereas a
  // stricter one such as 077 would leave 0700 and fail the check below. It applies to the whole
  // process, so it is put back right after the open.
  const mode_t old = ::umask(022);
  auto db = Open(Context::Background(), path.string());
  ::umask(old);
  ASSERT_TRUE(db) << db.error().Message();

  struct stat info {};
  ASSERT_EQ(::stat((dir.Path() / "a" / "b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  EXPECT_TRUE(std::filesystem::exists(path));

  // Read back through the same handle, because the first three settings live in the connection and
  // another one would show its own values.
  EXPECT_EQ(queryInt(**db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(queryInt(**db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(queryInt(**db, "PRAGMA synchronous"), 1);  // NORMAL
  std::string mode;
  ASSERT_TRUE((*db)->QueryRowContext(Context::Background(), "PRAGMA journal_mode").Scan(mode));
  EXPECT_EQ(mode, "wal");
}

TEST(Open, ReportsADirectoryThatCannotBeCreated) {
  testing::TempDir dir;
  // A regular file stands where the directory should go, so creating the directory has to fail.
  dir.Write("file", "x");
  auto db = Open(Context::Background(), (dir.Path() / "file" / "db.sqlite").string());
  ASSERT_FALSE(db);
  // rfind with position 0 tests for a prefix. The rest of the message is left open, and is printed
  // if the check fails.
  EXPECT_EQ(db.error().Message().rfind("create sqlite dir: mkdir ", 0), 0u) << db.error().Message();
}

TEST(Open, ReportsAFileThatIsNoDatabase) {
  testing::TempDir dir;
  const auto path = dir.Write("db.sqlite", std::string(4096, 'x'));
  auto db = Open(Context::Background(), path.string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Message(), "apply sqlite pragma \"PRAGMA journal_mode = WAL;\": file is not a database");
}

class QuerierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = openIn(dir_);
    ASSERT_TRUE(db_->ExecContext(ctx_, "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, s TEXT, r REAL)"));
  }
  // Declared before db_ and so destroyed after it: the handle is let go while the directory object
  // still exists.
  testing::TempDir dir_;
  Context ctx_ = Context::Background();
  std::shared_ptr<Database> db_;
};

TEST_F(QuerierTest, ExecReportsRowsAndLastId) {
  auto first = db_->ExecContext(ctx_, "INSERT INTO t (n, s) VALUES (?, ?)", 1, "a");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->LastInsertId, 1);
  EXPECT_EQ(first->RowsAffected, 1);
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n, s) VALUES (?, ?)", 2, std::string("b")));
  auto updated = db_->ExecContext(ctx_, "UPDATE t SET n = n + 10");
  ASSERT_TRUE(updated);
  // The UPDATE has no WHERE clause, so it counts both rows inserted above.
  EXPECT_EQ(updated->RowsAffected, 2);
}

TEST_F(QuerierTest, BindsEveryArgumentKind) {
  // The 250 ms are there to show that binding a time drops the fraction: the text read back ends
  // in 09:05:07Z.
  const base::Time t = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 9h + 5min + 7s + 250ms;
  const std::optional<std::string> none;
  const std::optional<std::int64_t> some = 42;
  auto row = db_->QueryRowContext(ctx_, "SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?", true, false, std::int64_t{7}, 2.5,
                                  std::string_view("view"), "text", t, std::nullopt, none, some);
  // The start values differ from the expected ones, so a Scan that left a destination untouched
  // would be noticed. The two optionals below start with a value for the same reason, as they must
  // come back empty.
  std::int64_t yes = -1, no = -1, seven = -1, answer = -1;
  double real = 0;
  std::string view, text, stamp;
  std::optional<std::string> null1 = "x", null2 = "x";
  ASSERT_TRUE(row.Scan(yes, no, seven, real, view, text, stamp, null1, null2, answer));
  EXPECT_EQ(yes, 1);
  EXPECT_EQ(no, 0);
  EXPECT_EQ(seven, 7);
  EXPECT_EQ(real, 2.5);
  EXPECT_EQ(view, "view");
  EXPECT_EQ(text, "text");
  EXPECT_EQ(stamp, "2025-03-01T09:05:07Z");
  EXPECT_FALSE(null1);
  EXPECT_FALSE(null2);
  EXPECT_EQ(answer, 42);
}

TEST_F(QuerierTest, ScanConversions) {
  // One conversion: the query yields a single column, and scan reads it into the type under test.
  // A lambda that gets a wrong value returns an error of its own, so that a case expecting success
  // fails on it too.
  struct Case {
    const char* name;
    const char* sql;
    std::function<base::Result<void>(Row&)> scan;
    const char* wantError;  // nullptr: success
  };
  const Case cases[] = {
      {"NULL into string", "SELECT NULL AS s",
       [](Row& r) {
         std::string s;
         return r.Scan(s);
       },
       "sql: Scan error on column index 0, name \"s\": converting NULL to string is unsupported"},
      {"NULL into int64", "SELECT NULL AS n",
       [](Row& r) {
         std::int64_t n;
         return r.Scan(n);
       },
       "sql: Scan error on column index 0, name \"n\": converting NULL to int64 is unsupported"},
      {"text into int64", "SELECT 'abc' AS n",
       [](Row& r) {
         std::int64_t n;
         return r.Scan(n);
       },
       "sql: Scan error on column index 0, name \"n\": converting text \"abc\" to int64: invalid syntax"},
      {"numeric text into int64", "SELECT '12'",
       [](Row& r) {
         std::int64_t n = 0;
         auto ok = r.Scan(n);
         if (ok && n != 12) return base::Result<void>(base::Fail("wrong value"));
         return ok;
       },
       nullptr},
      {"integer into string", "SELECT 12",
       [](Row& r) {
         std::string s;
         auto ok = r.Scan(s);
         if (ok && s != "12") return base::Result<void>(base::Fail("wrong value " + s));
         return ok;
       },
       nullptr},
      {"too many destinations", "SELECT 1",
       [](Row& r) {
         std::int64_t a, b;
         return r.Scan(a, b);
       },
       "sql: expected 1 destination arguments in Scan, not 2"},
      {"int out of range", "SELECT 4294967296 AS n",
       [](Row& r) {
         int n;
         return r.Scan(n);
       },
       "sql: Scan error on column index 0, name \"n\": converting 4294967296 to int: value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row row = db_->QueryRowContext(ctx_, c.sql);
    auto got = c.scan(row);
    if (c.wantError == nullptr) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.wantError);
    }
  }
}

TEST_F(QuerierTest, RowReportsNoRowsAndQueryErrors) {
  std::int64_t n = 0;
  auto none = db_->QueryRowContext(ctx_, "SELECT n FROM t WHERE id = ?", 99).Scan(n);
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoRows));
  EXPECT_EQ(none.error().Message(), "sql: no rows in result set");

  // QueryRowContext has no error result of its own, so a statement that cannot be prepared is
  // reported by Scan. It must stay distinguishable from a query that merely found nothing.
  auto bad = db_->QueryRowContext(ctx_, "SELECT nope FROM t").Scan(n);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(base::Is(bad.error(), ErrNoRows));
  EXPECT_EQ(bad.error().Message(), "no such column: nope");

  // One placeholder and no argument: the count is checked, where SQLite alone would treat the
  // unbound parameter as NULL and insert a row.
  auto args = db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (?)");
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error().Message(), "sql: expected 1 arguments, got 0");
}

TEST_F(QuerierTest, RowsIterateInOrderAndAllowNestedStatements) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (?)", i));
  auto tx = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx);
  // Both queries go through the transaction, which already holds the connection. On db_ the inner
  // query would wait for the connection that the open result set is holding, and the loop would
  // never go on.
  auto rows = tx->QueryContext(ctx_, "SELECT n FROM t ORDER BY n");
  ASSERT_TRUE(rows);
  std::vector<std::int64_t> seen;
  while (rows->Next()) {
    std::int64_t n = 0;
    ASSERT_TRUE(rows->Scan(n));
    seen.push_back(n);
    // The same text again while the first is still stepping: needs its own statement.
    std::int64_t again = 0;
    ASSERT_TRUE(tx->QueryRowContext(ctx_, "SELECT n FROM t ORDER BY n").Scan(again));
    EXPECT_EQ(again, 1);
  }
  // Err returns a result that is true when there was no error, so this says that the loop ended
  // because the rows ran out.
  EXPECT_TRUE(rows->Err());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
  ASSERT_TRUE(tx->Commit());
}

TEST_F(QuerierTest, StatementsAreReusedAcrossCalls) {
  // Many runs of the same text through the cache, with bindings cleared each time.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n, s) VALUES (?, ?)", i, std::optional<std::string>()));
  }
  EXPECT_EQ(queryInt(*db_, "SELECT count(*) FROM t WHERE s IS NULL"), 50);
  // The loop stored 0 to 49, whose sum is 49 * 50 / 2 = 1225.
  EXPECT_EQ(queryInt(*db_, "SELECT sum(n) FROM t"), 49 * 50 / 2);
}

TEST_F(QuerierTest, TransactionKeepsOrDropsItsChanges) {
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"));
    ASSERT_TRUE(tx->Rollback());
    auto again = tx->Rollback();
    ASSERT_FALSE(again);
    EXPECT_TRUE(base::Is(again.error(), ErrTxDone));
    auto late = tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)");
    ASSERT_FALSE(late);
    EXPECT_TRUE(base::Is(late.error(), ErrTxDone));
  }
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (2)"));
    // Dropped without an end: the destructor rolls back and frees the connection.
  }
  {
    // This begin also proves that the transaction dropped above gave the connection back; ctx_ has
    // no deadline, so it would otherwise wait forever.
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (3)"));
    ASSERT_TRUE(tx->Commit());
  }
  // IS gives 0 for an empty table, where group_concat is NULL. With = the result would be NULL as
  // well, and the scan into an integer would fail instead of the comparison.
  EXPECT_EQ(queryInt(*db_, "SELECT group_concat(n) IS '3' FROM t"), 1);
}

TEST_F(QuerierTest, SavepointUndoesOnlyAFailingStep) {
  auto tx = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"));
  // Runs on the transaction itself, so its inserts fall under whichever savepoint is open at the
  // time.
  const auto insert = [&](std::string_view sql) { return statement(*tx, sql); };
  const struct {
    const char* name;
    std::function<base::Result<void>()> then;  // runs after the step's own insert
    const char* failure;                       // "" for a step that succeeds
  } steps[] = {
      {"kept", [] { return base::Result<void>{}; }, ""},
      {"failing after its write", [] { return base::Result<void>(base::Fail("step failed")); }, "step failed"},
      {"failing statement", [&] { return insert("INSERT INTO missing VALUES (1)"); }, "no such table: missing"},
  };
  for (const auto& c : steps) {
    SCOPED_TRACE(c.name);
    // Each step writes a row before it can fail, so there is something to undo. The last case
    // fails inside SQLite, the one before it only in the callback, and both must be undone alike.
    auto ran = tx->Savepoint(ctx_, [&]() -> base::Result<void> {
      if (auto added = insert("INSERT INTO t (n) VALUES (2)"); !added) return added;
      return c.then();
    });
    // Two levels of result: ran is false only when the transaction cannot go on, while *ran holds
    // the error of a step that was undone. All three steps must leave ran true.
    ASSERT_TRUE(ran) << ran.error().Message();
    if (*c.failure == '\0') {
      EXPECT_FALSE(*ran);
    } else {
      ASSERT_TRUE(*ran);
      EXPECT_NE((*ran)->Message().find(c.failure), std::string::npos) << (*ran)->Message();
    }
  }
  ASSERT_TRUE(tx->Commit());
  // The first insert and the kept step's; the failing steps' inserts are gone.
  EXPECT_EQ(queryInt(*db_, "SELECT group_concat(n) IS '1,2' FROM (SELECT n FROM t ORDER BY id)"), 1);
}

TEST_F(QuerierTest, ASavepointStepThatEndsTheTransactionFailsIt) {
  // RAISE(ROLLBACK) makes SQLite end the whole transaction, not just the failing statement.
  // Inserting n = 0 therefore removes the savepoint along with the row written before it.
  ASSERT_TRUE(db_->ExecContext(ctx_,
                               "CREATE TRIGGER t_abort BEFORE INSERT ON t WHEN NEW.n = 0 "
                               "BEGIN SELECT RAISE(ROLLBACK, 'whole transaction refused'); END"));
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"));
    auto ran = tx->Savepoint(ctx_, [&] { return statement(*tx, "INSERT INTO t (n) VALUES (0)"); });
    ASSERT_FALSE(ran);
    EXPECT_NE(ran.error().Message().find("whole transaction refused"), std::string::npos) << ran.error().Message();
    // The Tx does not yet know that it has ended, so Commit really sends COMMIT, and SQLite
    // refuses it because no transaction is open.
    EXPECT_FALSE(tx->Commit());
  }
  {
    std::stop_source stop;
    auto tx = db_->BeginTx(ctx_.WithCancel(stop));
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"));
    // The helper runs its statement under the background context, so the cancellation can only
    // come from the context the transaction was begun with. The insert is refused after a
    // rollback, and Savepoint must pass that error on without touching the connection it no longer
    // holds.
    auto ran = tx->Savepoint(ctx_, [&] {
      stop.request_stop();
      return statement(*tx, "INSERT INTO t (n) VALUES (2)");
    });
    ASSERT_FALSE(ran);
    EXPECT_TRUE(base::Is(ran.error(), base::ErrCanceled)) << ran.error().Message();
  }
  // Covers both blocks: the row with n = 1 was written in each and must be gone from each.
  EXPECT_EQ(queryInt(*db_, "SELECT count(*) FROM t"), 0);
}

TEST_F(QuerierTest, TransactionEndsWithItsContext) {
  std::stop_source stop;
  auto tx = db_->BeginTx(ctx_.WithCancel(stop));
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"));
  stop.request_stop();
  // Commit looks at the context before it sends anything, so the transaction is rolled back and
  // the caller gets the cancellation as its error. The count below also needs the connection to be
  // free again.
  auto committed = tx->Commit();
  ASSERT_FALSE(committed);
  EXPECT_TRUE(base::Is(committed.error(), base::ErrCanceled));
  EXPECT_EQ(queryInt(*db_, "SELECT count(*) FROM t"), 0);
}

TEST_F(QuerierTest, LongQueryStopsWhenItsContextEnds) {
  // The recursive query has no end and count(*) gives its row only after the last one, so the
  // first Next stays inside a single SQLite step until the deadline interrupts it.
  const Context ctx = ctx_.WithTimeout(100ms);
  auto rows =
      db_->QueryContext(ctx, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  ASSERT_TRUE(rows);
  // Next returns false both at the end of the rows and on an error; only Err tells them apart.
  EXPECT_FALSE(rows->Next());
  auto err = rows->Err();
  ASSERT_FALSE(err);
  EXPECT_TRUE(base::Is(err.error(), base::ErrDeadlineExceeded)) << err.error().Message();
  // The connection is free again.
  EXPECT_EQ(queryInt(*db_, "SELECT 1"), 1);
}

TEST_F(QuerierTest, WaitingCallerGivesUpWhenItsContextEnds) {
  auto tx = db_->BeginTx(ctx_);  // holds the connection
  ASSERT_TRUE(tx);

  // Goes through db_ and not through tx, so it has to queue for the connection even though this
  // same thread holds it.
  auto deadline = db_->ExecContext(ctx_.WithTimeout(50ms), "INSERT INTO t (n) VALUES (1)");
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(base::Is(deadline.error(), base::ErrDeadlineExceeded));

  std::stop_source stop;
  // Needs a thread of its own, because the wait has no deadline and is ended from here by the stop
  // request.
  auto waiting = std::async(std::launch::async, [&] { return db_->Ping(ctx_.WithCancel(stop)); });
  settle();
  stop.request_stop();
  auto canceled = waiting.get();
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled));

  ASSERT_TRUE(tx->Commit());
  // Neither caller that gave up may still be in line, or the connection could be handed to someone
  // who no longer takes it.
  EXPECT_TRUE(db_->Ping(ctx_));
}

TEST_F(QuerierTest, WaitersGetTheConnectionInArrivalOrder) {
  auto tx = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    // i is captured by value because the loop may have moved on by the time the thread reads it.
    waiters.emplace_back([&, i] { ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (?)", i)); });
    settle();  // so that waiter i is queued before waiter i + 1 arrives
  }
  ASSERT_TRUE(tx->Commit());
  for (auto& w : waiters) w.join();
  // Row ids follow the order in which the inserts got the connection.
  auto rows = db_->QueryContext(ctx_, "SELECT n FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  std::vector<int> stored;
  while (rows->Next()) {
    int n = 0;
    ASSERT_TRUE(rows->Scan(n));
    stored.push_back(n);
  }
  EXPECT_EQ(stored, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A pauser that sleeps its thread on a condition variable: it stands in for the
// server's fibers and counts the pauses, which shows that the pool paused the
// caller instead of sleeping it in its own queue.
class countingPauser final : public base::Pauser {
 public:
  // Starts a new round and returns the wake for that round only. If round 1 timed out and round 2
  // is armed, a late wake from round 1 sees 1 != 2 and does nothing, so it cannot end the newer
  // wait. The wake holds its own reference to the state and stays valid after the pauser is gone.
  Wake Arm() override {
    std::lock_guard lock(s_->mu);
    ++s_->round;
    s_->fired = false;
    return [s = s_, round = s_->round] {
      std::lock_guard held(s->mu);
      if (round != s->round) return;
      s->fired = true;
      s->cv.notify_all();
    };
  }

  // Returns true when woken and false when the deadline passed first. Since fired is kept in the
  // state, a wake that arrives between Arm and Pause is not lost: the wait then returns at once.
  bool Pause(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    std::unique_lock lock(s_->mu);
    ++s_->pauses;
    if (!deadline) {
      s_->cv.wait(lock, [&] { return s_->fired; });
      return true;
    }
    return s_->cv.wait_until(lock, *deadline, [&] { return s_->fired; });
  }

  int Pauses() const {
    std::lock_guard lock(s_->mu);
    return s_->pauses;
  }

 private:
  // Shared with the wakes, which the pool may call after the caller is done.
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t round = 0;
    bool fired = false;
    int pauses = 0;
  };
  std::shared_ptr<state> s_ = std::make_shared<state>();
};

// Runs fn on a thread of its own with pauser installed.
template <typename F>
auto pausable(countingPauser& pauser, F fn) {
  // The pauser is captured by reference and must outlive the thread. Callers declare it before the
  // future, whose destructor waits for the thread, so leaving the test early is covered too.
  return std::async(std::launch::async, [&pauser, fn = std::move(fn)] {
    const base::PauserScope scope(&pauser);
    return fn();
  });
}

TEST_F(QuerierTest, PausableCallersWaitInTheSameQueueAsSleepingOnes) {
  auto tx = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx);
  countingPauser first;
  countingPauser third;
  // The first and third callers pause and the second sleeps, so the order of the stored rows shows
  // whether both kinds share one queue.
  auto a = pausable(first, [&] { return db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (0)"); });
  settle();
  auto b = std::async(std::launch::async, [&] { return db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"); });
  settle();
  auto c = pausable(third, [&] { return db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (2)"); });
  settle();
  // Read while the transaction still holds the connection: each caller has paused exactly once and
  // is still waiting.
  EXPECT_EQ(first.Pauses(), 1);
  EXPECT_EQ(third.Pauses(), 1);
  ASSERT_TRUE(tx->Commit());
  for (auto* f : {&a, &b, &c}) {
    auto done = f->get();
    EXPECT_TRUE(done) << done.error().Message();
  }
  std::vector<int> stored;
  auto rows = db_->QueryContext(ctx_, "SELECT n FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  while (rows->Next()) {
    int n = 0;
    ASSERT_TRUE(rows->Scan(n));
    stored.push_back(n);
  }
  EXPECT_EQ(stored, (std::vector<int>{0, 1, 2}));
}

TEST_F(QuerierTest, PausedCallerGivesUpWhenItsContextEndsOrThePoolCloses) {
  auto tx = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx);

  // Three ways out of a paused wait follow, each with its own pauser: a deadline, a cancellation
  // and the closing of the pool.
  countingPauser timed;
  auto late = pausable(timed, [&] { return db_->Ping(ctx_.WithTimeout(50ms)); }).get();
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrDeadlineExceeded)) << late.error().Message();

  countingPauser stopped;
  std::stop_source stop;
  auto canceling = pausable(stopped, [&] { return db_->Ping(ctx_.WithCancel(stop)); });
  settle();
  stop.request_stop();
  auto canceled = canceling.get();
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled)) << canceled.error().Message();

  countingPauser refused;
  auto closingOut = pausable(refused, [&] { return db_->Ping(ctx_); });
  settle();
  // Close waits for the transaction held by this thread, so calling it here directly would block
  // forever. The queued Ping is refused at once and does not wait for that transaction.
  auto closing = std::async(std::launch::async, [&] { db_->Close(); });
  auto closed = closingOut.get();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), ErrDBClosed)) << closed.error().Message();
  // The callers that gave up left the queue: ending the transaction wakes nobody stale.
  ASSERT_TRUE(tx->Commit());
  closing.get();
}

TEST_F(QuerierTest, VisitHoldsTheConnectionFromItsFirstStatementToItsLast) {
  // Declared outside the visit because the visit must not wait for it: the insert can only run
  // once the visit has let go of the connection.
  std::future<base::Result<ExecResult>> other;
  auto visited = db_->Visit(ctx_, [&] {
    ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"));
    // Another caller arrives between the visit's statements and waits for its end.
    other = std::async(std::launch::async, [&] { return db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (3)"); });
    settle();
    ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (2)"));
    // A visit inside it, and a transaction, use the same connection.
    ASSERT_TRUE(db_->Visit(ctx_, [&] { EXPECT_EQ(queryInt(*db_, "SELECT count(*) FROM t"), 2); }));
  });
  ASSERT_TRUE(visited);
  ASSERT_TRUE(other.get());
  // Joins the values in id order and reads the text as a number. 123 means the other caller came
  // last; had it slipped in between the two statements, this would be 132.
  EXPECT_EQ(queryInt(*db_, "SELECT group_concat(n, '') FROM (SELECT n FROM t ORDER BY id)"), 123);
}

TEST_F(QuerierTest, ReadingVisitSeesOneSnapshotAndEndsItsTransaction) {
  // Another process's connection, as the sqlite3 shell or migrate would be.
  const std::shared_ptr<Database> other = openIn(dir_);
  // The first count fixes the snapshot. WAL mode lets the other connection commit while it is
  // open, and the second count must still give 0; the new row appears only after the visit.
  auto visited = db_->VisitReading(ctx_, [&] {
    EXPECT_EQ(queryInt(*db_, "SELECT count(*) FROM t"), 0);
    ASSERT_TRUE(other->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"));
    EXPECT_EQ(queryInt(*db_, "SELECT count(*) FROM t"), 0);
  });
  ASSERT_TRUE(visited);
  EXPECT_EQ(queryInt(*db_, "SELECT count(*) FROM t"), 1);
  // Nothing is left open, also after a statement failed inside the visit.
  ASSERT_TRUE(db_->VisitReading(ctx_, [&] { EXPECT_FALSE(db_->ExecContext(ctx_, "SELECT nonsense FROM t")); }));
  // SQLite refuses BEGIN inside an open transaction, so this fails if either visit left its own
  // behind.
  auto tx = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx) << tx.error().Message();
  ASSERT_TRUE(tx->Commit());
}

TEST_F(QuerierTest, HolderRunsTheVisitsQueuedRightBehindIt) {
  // In arrival order behind the holder: pausable visit b, a plain statement c,
  // pausable visit d. The holder runs b's work before it lets go; c takes the
  // connection for itself; d, woken after c, runs its own work.
  std::thread::id holderThread;
  std::thread::id ranB;
  std::thread::id ranD;
  // Set once b, c and d are in line. Until then the holder's visit waits on it and keeps the
  // connection busy.
  std::promise<void> queued;
  auto holder = std::async(std::launch::async, [&] {
    return db_->Visit(ctx_, [&] {
      holderThread = std::this_thread::get_id();
      ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"));
      queued.get_future().wait();
    });
  });
  settle();
  countingPauser pausedB;
  countingPauser pausedD;
  auto b = pausable(pausedB, [&] {
    return db_->Visit(ctx_, [&] {
      ranB = std::this_thread::get_id();
      ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (2)"));
    });
  });
  settle();
  auto c = std::async(std::launch::async, [&] { return db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (3)"); });
  settle();
  auto d = pausable(pausedD, [&] {
    return db_->Visit(ctx_, [&] {
      ranD = std::this_thread::get_id();
      ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (4)"));
    });
  });
  settle();
  queued.set_value();
  for (auto* f : {&holder, &b, &d}) {
    auto done = f->get();
    EXPECT_TRUE(done) << done.error().Message();
  }
  ASSERT_TRUE(c.get());
  // b's work ran on the holder's thread although b was the one that asked for it. d stood behind
  // the plain statement c, so the holder did not reach it and it ran on its own thread.
  EXPECT_EQ(ranB, holderThread);
  EXPECT_NE(ranD, holderThread);
  EXPECT_NE(ranD, ranB);
  // b paused once and was woken only when its work had been done for it.
  EXPECT_EQ(pausedB.Pauses(), 1);
  EXPECT_EQ(queryInt(*db_, "SELECT group_concat(n, '') FROM (SELECT n FROM t ORDER BY id)"), 1234);
}

TEST_F(QuerierTest, QueuedVisitThatCannotRunReportsWhyAndWhatItsWorkThrowsReachesItsCaller) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Keeps the connection busy until release is set, so that the visits below have to queue.
  auto holder = std::async(std::launch::async, [&] { return db_->Visit(ctx_, [&] { released.wait(); }); });
  settle();

  bool ran = false;
  countingPauser timed;
  auto late = pausable(timed, [&] { return db_->Visit(ctx_.WithTimeout(50ms), [&] { ran = true; }); }).get();
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrDeadlineExceeded)) << late.error().Message();
  // Visit takes its work by reference, so work whose caller has timed out must not run later, when
  // the lambda no longer exists.
  EXPECT_FALSE(ran);

  countingPauser throwing;
  auto thrower = pausable(throwing, [&] { return db_->Visit(ctx_, [] { throw std::runtime_error("work failed"); }); });
  settle();
  release.set_value();
  // This visit is queued right behind the holder, which runs its work. The exception must still
  // come out at the caller that supplied the work, and the holder's own visit, checked next, must
  // succeed.
  EXPECT_THROW(thrower.get(), std::runtime_error);
  ASSERT_TRUE(holder.get());

  // And once the pool closes, a visit never runs.
  db_->Close();
  auto closed = db_->Visit(ctx_, [&] { ran = true; });
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), ErrDBClosed));
  EXPECT_FALSE(ran);
}

TEST_F(QuerierTest, CloseWaitsForTheTransactionAndRefusesOthers) {
  auto tx = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx);
  auto queued = std::async(std::launch::async, [&] { return db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (9)"); });
  settle();
  // Atomic because the closing thread sets it while this one reads it.
  std::atomic<bool> closed = false;
  auto closing = std::async(std::launch::async, [&] {
    db_->Close();
    closed = true;
  });
  settle();
  EXPECT_FALSE(closed);  // the transaction still runs on the connection

  // Returns while the transaction is still open: Close turns queued callers away without making
  // them wait for the current holder.
  auto refusedWaiter = queued.get();
  ASSERT_FALSE(refusedWaiter);
  EXPECT_TRUE(base::Is(refusedWaiter.error(), ErrDBClosed));
  auto refusedNew = db_->Ping(ctx_);
  ASSERT_FALSE(refusedNew);
  EXPECT_EQ(refusedNew.error().Message(), "sql: database is closed");

  // The transaction in progress goes on to its end.
  ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"));
  ASSERT_TRUE(tx->Commit());
  closing.get();
  EXPECT_TRUE(closed);
  db_->Close();  // a second close does nothing
}

TEST_F(QuerierTest, CloseDuringBusyUseFromAnotherThread) {
  // A request still running at shutdown: it must see an error, never a freed connection.
  std::atomic<int> done = 0;
  auto worker = std::async(std::launch::async, [&]() -> base::Error {
    // Loops until something fails and returns that error. A transaction that has begun keeps its
    // connection to the end, so the refusal is expected from BeginTx or from the count, which both
    // have to ask for the connection anew.
    for (;;) {
      auto tx = db_->BeginTx(ctx_);
      if (!tx) return tx.error();
      if (auto r = tx->ExecContext(ctx_, "INSERT INTO t (n) VALUES (1)"); !r) return r.error();
      if (auto r = tx->Commit(); !r) return r.error();
      std::int64_t count = 0;
      if (auto r = db_->QueryRowContext(ctx_, "SELECT count(*) FROM t").Scan(count); !r) return r.error();
      ++done;
    }
  });
  while (done < 20) std::this_thread::yield();
  // By now the worker has finished at least 20 rounds and is still looping, so the close lands at
  // some arbitrary point of its work.
  db_->Close();
  const base::Error err = worker.get();
  EXPECT_TRUE(base::Is(err, ErrDBClosed)) << err.Message();
}

TEST_F(QuerierTest, CloseWaitsForAnOpenResultSet) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (n) VALUES (?)", i));
  auto rows = db_->QueryContext(ctx_, "SELECT n FROM t");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  auto closing = std::async(std::launch::async, [&] { db_->Close(); });
  settle();
  // Starts at 1 for the row read before the close began. The two remaining rows must still arrive,
  // which makes 3.
  int count = 1;
  while (rows->Next()) ++count;
  EXPECT_TRUE(rows->Err());
  EXPECT_EQ(count, 3);
  // rows is still in scope here, so Close can only return because reading to the end already gave
  // the connection back.
  closing.get();
}

}  // namespace
}  // namespace tidewell::db
