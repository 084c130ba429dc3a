/*
 * Runs Change, and through it Record, as well as RecordAfter against a test database, then checks
 * the stored rows and the captured log. Failures are provoked in the database itself, by triggers
 * or a dropped table, so savepoint, rollback and error texts are those of the real write path. The
 * tests tell three outcomes of a change apart: it is stored with its entry, it commits while the
 * entry's failure is only logged, or both are rolled back.
 */
#include "audit/trail.h"

#include <gtest/gtest.h>

#include <string>

#include "audit/events.h"
#include "support/log_capture.h"
#include "support/test_database.h"

namespace tidewell::audit {
namespace {

using base::Context;

const Context ctx = Context::Background();

const Actor kOperator{.UserID = 1, .Email = "ops@example.com", .ClientAddr = "192.0.2.1"};

class TrailTest : public ::testing::Test {
 protected:
  // n starts at -1, which no count returns, so a failed query cannot pass for an empty table. The
  // name is concatenated because SQL cannot bind a table name as a parameter; the callers pass
  // literals.
  std::int64_t count(const char* table) const {
    std::int64_t n = -1;
    EXPECT_TRUE(t_.DB().QueryRowContext(ctx, std::string("SELECT count(*) FROM ") + table).Scan(n));
    return n;
  }

  // Every later audit insert fails, as a full disk or a broken table would make it.
  void breakTheTrail() const {
    ASSERT_TRUE(t_.DB().ExecContext(ctx,
                                    "CREATE TRIGGER audit_refused BEFORE INSERT ON audit_logs "
                                    "BEGIN SELECT RAISE(ABORT, 'audit insert refused'); END"));
  }

  // Creates a tag named slug in the transaction and reports it.
  static ChangeResult createTag(db::TxStore& tx, const std::string& slug) {
    // A failure goes back as the change's own error, which rolls the transaction back. On success
    // the entry is built from the returned row, since that one has the tag's id.
    auto tag = tx.Tags.Create(ctx, {.Name = slug, .Slug = slug, .Description = ""});
    if (!tag) return base::Fail(tag.error());
    return TagCreated(*tag);
  }

  testing::TestDatabase t_;
  testing::LogCapture log_;
};

TEST_F(TrailTest, ChangeWritesTheEntryWithTheChange) {
  ASSERT_TRUE(
      Change(t_.Store(), ctx, &log_.Logger(), kOperator, [](db::TxStore& tx) { return createTag(tx, "beta"); }));
  auto page = t_.Store().AuditLogs.List(ctx, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Entries.size(), 1u);
  const db::AuditLog& entry = page->Entries.front();
  EXPECT_EQ(entry.Action, "tag.create");
  EXPECT_EQ(entry.TargetType, "tag");
  // The id is looked up afresh, which ties the entry to the tag that was committed.
  EXPECT_EQ(entry.TargetID, t_.Store().Tags.List(ctx)->front().Tag.ID);
  EXPECT_EQ(entry.ActorUserID, 1);
  EXPECT_EQ(entry.ActorEmail, "ops@example.com");
  EXPECT_FALSE(entry.ActorAPIKeyID);
  EXPECT_EQ(entry.ClientAddr, "192.0.2.1");
  EXPECT_EQ(entry.Summary, R"({"name":"beta","slug":"beta"})");
}

TEST_F(TrailTest, NothingChangedNothingWritten) {
  ASSERT_TRUE(
      Change(t_.Store(), ctx, &log_.Logger(), kOperator, [](db::TxStore&) -> ChangeResult { return std::nullopt; }));
  EXPECT_EQ(count("audit_logs"), 0);
}

TEST_F(TrailTest, AFailedChangeLeavesNeitherItsRowsNorAnEntry) {
  auto failed = Change(t_.Store(), ctx, &log_.Logger(), kOperator, [](db::TxStore& tx) -> ChangeResult {
    // The first step succeeds and its tag exists inside the transaction when the second fails, so
    // the counts of 0 below show a rollback and not a change that never wrote.
    if (auto created = createTag(tx, "beta"); !created) return created;
    return base::Fail("second step failed");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "second step failed");
  EXPECT_EQ(count("tags"), 0);
  EXPECT_EQ(count("audit_logs"), 0);
}

TEST_F(TrailTest, AFailedEntryIsLoggedAndTheChangeStillCommits) {
  const struct {
    const char* name;
    const char* breakage;
    const char* cause;
  } cases[] = {
      {"insert refused",
       "CREATE TRIGGER audit_refused BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, "
       "'audit insert refused'); END",
       "audit insert refused"},
      {"table gone", "DROP TABLE audit_logs", "no such table: audit_logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The breakage stays in a database once applied, so each case gets a new one, and a new log
    // that holds only its own messages.
    testing::TestDatabase t;
    const testing::LogCapture log;
    ASSERT_TRUE(t.DB().ExecContext(ctx, c.breakage));
    auto changed = Change(t.Store(), ctx, &log.Logger(), kOperator, [](db::TxStore& tx) -> ChangeResult {
      // A second write after the entry's: the savepoint undoes the entry alone.
      auto entry = createTag(tx, "beta");
      if (auto later = tx.Tags.Create(ctx, {.Name = "gamma", .Slug = "gamma", .Description = ""}); !later) {
        return base::Fail(later.error());
      }
      return entry;
    });
    ASSERT_TRUE(changed) << changed.error().Message();
    std::int64_t tags = -1;
    ASSERT_TRUE(t.DB().QueryRowContext(ctx, "SELECT count(*) FROM tags").Scan(tags));
    // beta and gamma both survive: Record opens its savepoint after the change has returned, so
    // undoing the insert touches neither tag.
    EXPECT_EQ(tags, 2);
    const std::string text = log.Text();
    // Two prefixes are expected: logFailure adds "write audit log", while "insert audit log"
    // already comes with the repository's error. The cause from the database ends the text.
    EXPECT_NE(text.find("level=ERROR msg=\"audit log write failed\" action=tag.create error=\"write audit log: "
                        "insert audit log: " +
                        std::string(c.cause)),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(count("audit_logs"), 0);
}

// Unlike a refused insert, this failure leaves no transaction to continue, so Record returns it
// instead of logging it, and Change fails with it.
TEST_F(TrailTest, AnEntryWhoseFailureEndsTheTransactionFailsTheChange) {
  // RAISE(ROLLBACK) ends the whole transaction, as a full disk does.
  ASSERT_TRUE(t_.DB().ExecContext(ctx,
                                  "CREATE TRIGGER audit_rollback BEFORE INSERT ON audit_logs "
                                  "BEGIN SELECT RAISE(ROLLBACK, 'transaction lost'); END"));
  auto failed =
      Change(t_.Store(), ctx, &log_.Logger(), kOperator, [](db::TxStore& tx) { return createTag(tx, "beta"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "write audit log: insert audit log: transaction lost");
  EXPECT_EQ(count("tags"), 0);
  // The change failed as a whole: whoever made it reports that, not the trail.
  EXPECT_EQ(log_.Text(), "");
}

// RecordAfter returns nothing, so the row count and the log are the only signs of its outcome:
// first one row and an empty log, then no further row and an error line.
TEST_F(TrailTest, AnEntryAfterTheFactOnlyLogsItsFailure) {
  const testing::LogCapture log;
  RecordAfter(ctx, t_.Store().AuditLogs, &log.Logger(), Actor{.ClientAddr = "192.0.2.1"},
              SignInRefused(std::nullopt, SignInRefusal::UnknownEmail));
  EXPECT_EQ(count("audit_logs"), 1);
  EXPECT_EQ(log.Text(), "");

  breakTheTrail();
  RecordAfter(ctx, t_.Store().AuditLogs, &log.Logger(), Actor{.ClientAddr = "192.0.2.1"},
              SignInRefused(std::nullopt, SignInRefusal::UnknownEmail));
  // With a null logger the failing write has nowhere to report to and must simply return.
  RecordAfter(ctx, t_.Store().AuditLogs, nullptr, Actor{}, SignInRefused(std::nullopt, SignInRefusal::UnknownEmail));
  // Still the one row from before the trigger was created.
  EXPECT_EQ(count("audit_logs"), 1);
  const std::string text = log.Text();
  EXPECT_NE(text.find("level=ERROR msg=\"audit log write failed\" action=auth.sign_in_failed error=\"write audit "
                      "log: insert audit log: audit insert refused\""),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tidewell::audit
