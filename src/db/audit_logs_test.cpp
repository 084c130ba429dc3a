/*
 * Exercises the audit repository against a SQLite test database: what Create stores, what the
 * schema refuses, how an entry follows its transaction, and how List filters and pages. byUser and
 * byKey build entries with one kind of actor or the other, add stores them, and ids reduces a page
 * to its ids so that content and order are compared at once. The last test reads SQLite's query
 * plans, because a missing index would leave the results right and only make them slow.
 */
#include "db/audit_logs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/errors.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

const Context ctx = Context::Background();

// Sets the user as the only actor and leaves the key fields empty, so that the entry passes the
// CHECK on actors. The email is derived from the id, so different users get different ones.
CreateAuditLogParams byUser(std::int64_t userID, std::string action, std::string targetType,
                            std::optional<std::int64_t> targetID) {
  return CreateAuditLogParams{.ActorUserID = userID,
                              .ActorEmail = "user" + std::to_string(userID) + "@example.com",
                              .Action = std::move(action),
                              .TargetType = std::move(targetType),
                              .TargetID = targetID,
                              .ClientAddr = "192.0.2.1"};
}

// The counterpart of byUser: only the key's id and prefix are set, and the prefix ends in the id.
CreateAuditLogParams byKey(std::int64_t keyID, std::string action, std::string targetType,
                           std::optional<std::int64_t> targetID) {
  return CreateAuditLogParams{.ActorAPIKeyID = keyID,
                              .ActorKeyPrefix = "tdwl_prefix" + std::to_string(keyID),
                              .Action = std::move(action),
                              .TargetType = std::move(targetType),
                              .TargetID = targetID,
                              .ClientAddr = "2001:db8::1"};
}

// gtest builds a new fixture, and with it a new t_, for each test, so a test can compare whole
// lists without entries of another.
class AuditLogsTest : public ::testing::Test {
 protected:
  // Returns the new id, or 0 once a failure is recorded; EXPECT lets the test go on. The message
  // after << is evaluated only when the expectation fails, so error() is not called on a success.
  std::int64_t add(const CreateAuditLogParams& params) {
    auto created = logs().Create(ctx, params);
    EXPECT_TRUE(created) << created.error().Message();
    return created ? created->ID : 0;
  }

  // A failed list gives an empty vector together with a recorded failure, so a test that wants an
  // empty list still fails on an error.
  std::vector<std::int64_t> ids(const AuditLogFilter& filter, int limit = kAuditLogPageSize) {
    auto page = logs().List(ctx, filter, limit);
    EXPECT_TRUE(page) << page.error().Message();
    std::vector<std::int64_t> out;
    if (page) {
      for (const AuditLog& entry : page->Entries) out.push_back(entry.ID);
    }
    return out;
  }

  const AuditLogRepository& logs() const { return t_.Store().AuditLogs; }

  testing::TestDatabase t_;
};

TEST_F(AuditLogsTest, CreateStoresEveryColumnAndReadsItBack) {
  auto created = logs().Create(ctx, {.ActorUserID = 4,
                                     .ActorEmail = "ops@example.com",
                                     .Action = "project.update",
                                     .TargetType = "project",
                                     .TargetID = 9,
                                     .Summary = R"({"name":{"from":"A","to":"B"}})",
                                     .ClientAddr = "198.51.100.7"});
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_GT(created->ID, 0);
  EXPECT_EQ(created->ActorUserID, 4);
  EXPECT_EQ(created->ActorEmail, "ops@example.com");
  // The unset key id must come back absent, not as 0, while the unset prefix comes back as an
  // empty string.
  EXPECT_FALSE(created->ActorAPIKeyID);
  EXPECT_EQ(created->ActorKeyPrefix, "");
  EXPECT_EQ(created->Action, "project.update");
  EXPECT_EQ(created->TargetType, "project");
  EXPECT_EQ(created->TargetID, 9);
  EXPECT_EQ(created->Summary, R"({"name":{"from":"A","to":"B"}})");
  EXPECT_EQ(created->ClientAddr, "198.51.100.7");

  // The column is read as text to check its stored form: 10 characters of date, a T, 8 of time and
  // a Z make 20.
  std::string stamp;
  ASSERT_TRUE(t_.DB().QueryRowContext(ctx, "SELECT created_at FROM audit_logs WHERE id = ?", created->ID).Scan(stamp));
  EXPECT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp[19], 'Z');

  // Nobody acting and no target: a refused sign-in for an unknown email.
  auto anonymous = logs().Create(ctx, {.Action = "auth.sign_in_failed", .TargetType = "user"});
  ASSERT_TRUE(anonymous) << anonymous.error().Message();
  EXPECT_FALSE(anonymous->ActorUserID);
  EXPECT_FALSE(anonymous->ActorAPIKeyID);
  EXPECT_FALSE(anonymous->TargetID);
  EXPECT_EQ(anonymous->Summary, "{}");

  // Nothing was inserted after anonymous, so the next id has no row.
  auto missing = logs().GetByID(ctx, anonymous->ID + 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().SameAs(ErrNotFound));
}

TEST_F(AuditLogsTest, AnEntryHasOneKindOfActorAndOutlivesIt) {
  CreateAuditLogParams both = byUser(1, "api_key.update", "api_key", 2);
  // A second actor id on an entry that already has a user breaks the CHECK. The error comes from
  // the insert itself, before anything is read back.
  both.ActorAPIKeyID = 2;
  auto refused = logs().Create(ctx, both);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("insert audit log: CHECK constraint failed"))
      << refused.error().Message();

  // No foreign keys: ids of users and keys that never existed (or are gone) are kept as they are.
  EXPECT_GT(add(byUser(999, "tag.delete", "tag", 5)), 0);
  EXPECT_GT(add(byKey(888, "release.upload", "release", 7)), 0);
}

// The insert succeeds inside the transaction; the error returned after it makes WithTx roll back,
// and the list read afterwards must be empty.
TEST_F(AuditLogsTest, ARolledBackTransactionTakesItsEntryAlong) {
  auto done = t_.Store().WithTx(ctx, [](TxStore& tx) -> base::Result<void> {
    auto created = tx.AuditLogs.Create(ctx, byUser(1, "project.create", "project", 1));
    if (!created) return base::Fail(created.error());
    return base::Fail("the change failed");
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(ids({}).empty());
}

// The six entries overlap in user, action, target type and target id, so that filters have near
// misses to leave out. The letters follow the order of insertion, so the wanted lists run
// backwards through the alphabet.
TEST_F(AuditLogsTest, ListFiltersNewestFirst) {
  const std::int64_t a = add(byUser(1, "project.create", "project", 10));
  const std::int64_t b = add(byKey(5, "release.upload", "release", 70));
  const std::int64_t c = add(byUser(2, "project.update", "project", 10));
  const std::int64_t d = add(byUser(1, "project.update", "project", 11));
  const std::int64_t e = add(byKey(6, "release.upload", "release", 71));
  const std::int64_t f = add(byUser(1, "auth.sign_in", "user", 1));

  // For "filter and cursor", user 1 wrote a, d and f; id < f drops f itself and leaves d, a. For
  // "by target", d is a project too but has id 11, which leaves c, a.
  const struct {
    const char* name;
    AuditLogFilter filter;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"everything", {}, {f, e, d, c, b, a}},
      {"by user", {.ActorUserID = 1}, {f, d, a}},
      {"by key", {.ActorAPIKeyID = 6}, {e}},
      {"by action", {.Action = "project.update"}, {d, c}},
      {"by target type", {.TargetType = "release"}, {e, b}},
      {"by target", {.TargetType = "project", .TargetID = 10}, {c, a}},
      {"same id, other type", {.TargetType = "user", .TargetID = 10}, {}},
      {"user and action", {.ActorUserID = 1, .Action = "project.update"}, {d}},
      {"before a cursor", {.Before = d}, {c, b, a}},
      {"filter and cursor", {.ActorUserID = 1, .Before = f}, {d, a}},
      {"unknown action", {.Action = "project.explode"}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(ids(tc.filter), tc.want);
  }
}

TEST_F(AuditLogsTest, PagesFollowTheCursorToTheEnd) {
  // Two full pages and a rest: 2 * 50 + 3 = 103 entries, to be returned as 50, 50 and 3.
  constexpr int kEntries = 2 * kAuditLogPageSize + 3;
  for (int i = 0; i < kEntries; ++i) add(byUser(1, "project.update", "project", 1));

  std::vector<std::size_t> sizes;
  std::optional<std::int64_t> before;
  // Starts at the highest value and carries over from page to page, so the strict comparison also
  // catches an entry repeated across a page border.
  std::int64_t previous = INT64_MAX;
  do {
    auto page = logs().List(ctx, {.Before = before});
    ASSERT_TRUE(page) << page.error().Message();
    sizes.push_back(page->Entries.size());
    for (const AuditLog& entry : page->Entries) {
      EXPECT_LT(entry.ID, previous);
      previous = entry.ID;
    }
    if (page->NextBefore) {
      EXPECT_EQ(*page->NextBefore, page->Entries.back().ID);
    }
    // The last page asks for 51 rows and gets 3, so it has no cursor and the loop ends.
    before = page->NextBefore;
  } while (before);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kAuditLogPageSize, kAuditLogPageSize, 3}));

  // A page that holds exactly the rest has no cursor; a limit below one reads as one.
  auto exact = logs().List(ctx, {}, kEntries);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Entries.size(), static_cast<std::size_t>(kEntries));
  // The query asked for 104 rows and found 103, so nothing points to an older page.
  EXPECT_FALSE(exact->NextBefore);
  auto one = logs().List(ctx, {}, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Entries.size(), 1u);
  // The limit is raised to 1, two rows are fetched, and the second one is the reason for a cursor.
  EXPECT_TRUE(one->NextBefore);
}

// Each filter is served by an index, walked from the newest entry down, with
// no sorting step: a page costs its rows however long the trail grows.
TEST_F(AuditLogsTest, EveryFilterUsesAnIndexInIdOrder) {
  // The index names are searched for in the plan text, so an index renamed in the schema has to be
  // renamed here too.
  const struct {
    const char* name;
    AuditLogFilter filter;
    const char* index;  // "" for the table itself
  } cases[] = {
      {"everything", {}, ""},
      {"cursor", {.Before = 10}, ""},
      {"by user", {.ActorUserID = 1, .Before = 10}, "audit_logs_actor_user_idx"},
      {"by key", {.ActorAPIKeyID = 1}, "audit_logs_actor_api_key_idx"},
      {"by action", {.Action = "tag.delete", .Before = 10}, "audit_logs_action_idx"},
      {"by target", {.TargetType = "tag", .TargetID = 3, .Before = 10}, "audit_logs_target_idx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPLAIN QUERY PLAN describes the query without running it. The seven values only have to
    // fill the seven placeholders and need not agree with the filter of the case.
    auto rows =
        t_.DB().QueryContext(ctx, "EXPLAIN QUERY PLAN " + listAuditLogsSQL(c.filter), 1, 1, "a", "b", 1, 10, 51);
    ASSERT_TRUE(rows) << rows.error().Message();
    std::string plan;
    // SQLite gives a plan as rows of id, parent, an unused number and a description; the checks
    // need only the descriptions.
    while (rows->Next()) {
      std::int64_t id = 0, parent = 0, unused = 0;
      std::string detail;
      ASSERT_TRUE(rows->Scan(id, parent, unused, detail));
      plan += detail + "\n";
    }
    // SQLite names a temporary B-tree when it has to sort, so its absence shows that the rows
    // already come in id order.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    if (*c.index != '\0') {
      EXPECT_NE(plan.find(std::string("USING INDEX ") + c.index), std::string::npos) << plan;
    } else {
      // A walk along the integer primary key is described without the word INDEX, so finding it
      // would mean that some other index was chosen.
      EXPECT_EQ(plan.find("INDEX"), std::string::npos) << plan;
    }
  }
}

}  // namespace
}  // namespace tidewell::db
