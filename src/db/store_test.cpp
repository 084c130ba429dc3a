/*
 * Checks how WithTx ends a transaction on success, error, exception and cancellation, and how a
 * Store behaves without a handle or after closing. Most tests insert a project inside the
 * transaction and then count projects through the plain Store, which sees only what was committed.
 */
#include "db/store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

// Runs outside any transaction, so call it only after WithTx has returned; inside, it would wait
// for the connection that the transaction holds.
std::int64_t projectCount(const Store& store) {
  std::int64_t n = -1;
  auto ok = store.DB->QueryRowContext(Context::Background(), "SELECT count(*) FROM projects").Scan(n);
  if (!ok) throw std::runtime_error(ok.error().Message());
  return n;
}

// The slug doubles as the name. Errors are passed on without a prefix, so tests can compare the
// exact message.
base::Result<void> insertProject(TxStore& tx, const char* slug) {
  auto done = tx.Tx.ExecContext(Context::Background(),
                                "INSERT INTO projects (name, slug, description) VALUES (?, ?, '')", slug, slug);
  if (!done) return base::Fail(done.error());
  return {};
}

TEST(WithTx, CommitsWhenTheFunctionSucceeds) {
  testing::TestDatabase t;
  ASSERT_TRUE(t.Store().WithTx(Context::Background(), [](TxStore& tx) { return insertProject(tx, "a"); }));
  EXPECT_EQ(projectCount(t.Store()), 1);
}

TEST(WithTx, FailingFunctionKeepsNothingAndItsErrorIsReturnedUnchanged) {
  testing::TestDatabase t;
  const base::Error failure("step failed");
  auto got = t.Store().WithTx(Context::Background(), [&](TxStore& tx) -> base::Result<void> {
    // The insert has to work first, otherwise the final count of 0 would not show that anything
    // was rolled back.
    if (auto ok = insertProject(tx, "a"); !ok) return ok;
    return base::Fail(failure);
  });
  ASSERT_FALSE(got);
  // Compares identity and not text: a wrapped or joined error would fail here.
  EXPECT_TRUE(got.error().SameAs(failure));
  EXPECT_EQ(projectCount(t.Store()), 0);
}

TEST(WithTx, ExceptionIsRethrownAfterRollingBack) {
  testing::TestDatabase t;
  EXPECT_THROW((void)t.Store().WithTx(Context::Background(),
                                      [](TxStore& tx) -> base::Result<void> {
                                        if (auto ok = insertProject(tx, "a"); !ok) return ok;
                                        throw std::logic_error("bug");
                                      }),
               std::logic_error);
  EXPECT_EQ(projectCount(t.Store()), 0);  // also proves the connection was given back
}

TEST(WithTx, ContextEndingBeforeCommitRollsBack) {
  testing::TestDatabase t;
  std::stop_source stop;
  auto got = t.Store().WithTx(Context::Background().WithCancel(stop), [&](TxStore& tx) {
    auto ok = insertProject(tx, "a");
    // Cancelled after the insert has succeeded, so fn returns success and the commit is the first
    // step to notice.
    stop.request_stop();
    return ok;
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "commit transaction: context canceled");
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled));
  EXPECT_EQ(projectCount(t.Store()), 0);
}

TEST(WithTx, FunctionErrorAfterTheContextEndedStaysUnchanged) {
  testing::TestDatabase t;
  std::stop_source stop;
  auto got = t.Store().WithTx(Context::Background().WithCancel(stop), [&](TxStore& tx) {
    stop.request_stop();
    return insertProject(tx, "a");  // rolls the transaction back itself
  });
  ASSERT_FALSE(got);
  // Neither a prefix nor a joined rollback error: WithTx's own rollback finds the transaction
  // already finished and ignores that.
  EXPECT_EQ(got.error().Message(), "context canceled");
}

TEST(Store, WithoutAHandle) {
  const Store absent;
  absent.Close();
  auto health = absent.HealthCheck(Context::Background());
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().Message(), "database store is not initialized");
  // The function would succeed if it were called, so the failure can only come from the missing
  // handle.
  auto tx = absent.WithTx(Context::Background(), [](TxStore&) { return base::Result<void>(); });
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().Message(), "database store is not initialized");
}

TEST(Store, HealthCheckReportsAClosedHandle) {
  testing::TestDatabase t;
  // Shows that the handle works at first, so the failure below is due to Close.
  EXPECT_TRUE(t.Store().HealthCheck(Context::Background()));
  t.Store().Close();
  auto health = t.Store().HealthCheck(Context::Background());
  ASSERT_FALSE(health);
  EXPECT_TRUE(base::Is(health.error(), ErrDBClosed));
}

}  // namespace
}  // namespace tidewell::db
