/*
 * Exercises the user repository and, with a fixture of its own, the session repository against
 * real test databases. Rows are mostly written through the repositories; raw SQL steps in where a
 * test needs a malformed timestamp or must change a user behind the repository's back. Times are
 * fixed literals passed in as arguments, so expiry and invalidation never depend on the wall
 * clock. The session tests also reach into user state, because a session lookup joins the two
 * tables.
 */
#include "db/users.h"

#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "db/errors.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

// Dereferences the parse result without a check, so pass only literals that are valid timestamps.
base::Time at(std::string_view text) { return *base::parseTimestamp(text); }

const Context ctx = Context::Background();

// Defaults to an active admin, the usual case here. The role is free text so that tests can store
// one outside the known constants, such as "Admin". The final dereference needs a successful
// insert, so use an email that the table accepts.
User createUser(const Store& s, std::string email, const char* role = UserRole::Admin, bool active = true) {
  auto user = s.Users.Create(ctx, {std::move(email), "$2b$04$hash", UserRole{role}, active});
  EXPECT_TRUE(user) << user.error().Message();
  return *user;
}

TEST(UserRepository, CreateTrimsTheEmailAndReadsBackWithoutLastLogin) {
  testing::TestDatabase t;
  const User u = createUser(t.Store(), "  Ops@Example.com \t");
  EXPECT_GT(u.ID, 0);
  EXPECT_EQ(u.Email, "Ops@Example.com");
  EXPECT_EQ(u.PasswordHash, "$2b$04$hash");
  EXPECT_EQ(u.Role, UserRole{UserRole::Admin});
  EXPECT_TRUE(u.IsActive);
  EXPECT_FALSE(u.LastLoginAt);
  EXPECT_EQ(u.CreatedAt, u.UpdatedAt);
}

TEST(UserRepository, GetByEmailFoldsOnlyASCIILetters) {
  testing::TestDatabase t;
  const User ascii = createUser(t.Store(), "Ops.Admin@Example.COM");
  const User accented = createUser(t.Store(), "Émile@example.com");
  const struct {
    const char* query;
    std::int64_t want;  // 0: not found
  } cases[] = {
      {"ops.admin@example.com", ascii.ID}, {"  OPS.ADMIN@EXAMPLE.COM  ", ascii.ID},
      {"Émile@EXAMPLE.com", accented.ID},  {"émile@example.com", 0},  // É and é differ outside ASCII
      {"ops.admin@example.co", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto got = t.Store().Users.GetByEmail(ctx, c.query);
    if (c.want == 0) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), ErrNotFound));
      // The exact text shows that a missing row is not given the "scan user by email" prefix that
      // real read failures get.
      EXPECT_EQ(got.error().Message(), "record not found");
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->ID, c.want);
    }
  }
}

// Byte order would put "Gone" before "anna", because capitals sort before small letters; ignoring
// case gives anna, Gone, zed. The inactive viewer must be in the list too.
TEST(UserRepository, ListHoldsEveryUserByEmailIgnoringCase) {
  testing::TestDatabase t;
  const User zed = createUser(t.Store(), "zed@example.com");
  const User gone = createUser(t.Store(), "Gone@example.com", UserRole::Viewer, false);
  const User anna = createUser(t.Store(), "anna@example.com", UserRole::Editor);
  auto list = t.Store().Users.List(ctx);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, anna.ID);
  EXPECT_EQ((*list)[1].ID, gone.ID);
  EXPECT_FALSE((*list)[1].IsActive);
  EXPECT_EQ((*list)[2].ID, zed.ID);
}

// The lookup does not filter on is_active, so a caller that needs an active user has to test the
// flag itself.
TEST(UserRepository, GetByEmailReturnsInactiveUsers) {
  testing::TestDatabase t;
  createUser(t.Store(), "gone@example.com", UserRole::Admin, false);
  auto got = t.Store().Users.GetByEmail(ctx, "gone@example.com");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->IsActive);
}

// Each false case misses one part of the condition: no users, an admin who is inactive, active
// users with other roles, and a role that differs only in its capital letter.
TEST(UserRepository, HasActiveAdminCountsOnlyActiveAdmins) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, bool>> users;  // role, active
    bool want;
  } cases[] = {
      {"none", {}, false},
      {"inactive admin", {{UserRole::Admin, false}}, false},
      {"active editor and viewer", {{UserRole::Editor, true}, {UserRole::Viewer, true}}, false},
      {"capitalised role", {{"Admin", true}}, false},
      {"active admin", {{UserRole::Viewer, true}, {UserRole::Admin, true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop, so that an admin from one case cannot make a later case true.
    testing::TestDatabase t;
    int n = 0;
    // The counter keeps emails distinct within a case: u1@x, u2@x and so on.
    for (const auto& [role, active] : c.users) createUser(t.Store(), "u" + std::to_string(++n) + "@x", role, active);
    auto got = t.Store().Users.HasActiveAdmin(ctx);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(UserRepository, UpdateLastLoginAt) {
  testing::TestDatabase t;
  const User u = createUser(t.Store(), "a@example.com");
  ASSERT_TRUE(t.Store().Users.UpdateLastLoginAt(ctx, u.ID, at("2030-01-02T03:04:05Z")));
  auto got = t.Store().Users.GetByID(ctx, u.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->LastLoginAt, at("2030-01-02T03:04:05Z"));

  // Only one user exists, so its id plus 100 is unknown. An update that matches nothing must
  // report ErrNotFound instead of success.
  auto missing = t.Store().Users.UpdateLastLoginAt(ctx, u.ID + 100, at("2030-01-02T03:04:05Z"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound));
  auto unknown = t.Store().Users.GetByID(ctx, u.ID + 100);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "record not found");
}

TEST(UserRepository, ReadFailuresAreWrapped) {
  testing::TestDatabase t;
  // Create has no parameter for created_at, so the row is inserted directly. Its timestamp has a
  // space where the repository's format has a T and lacks the final Z, so the insert succeeds and
  // the failure shows only when the row is read.
  ASSERT_TRUE(t.DB().ExecContext(ctx,
                                 "INSERT INTO users (email, password_hash, role, is_active, created_at) "
                                 "VALUES ('bad@x', 'h', 'admin', 1, '2025-01-01 00:00:00')"));
  auto byEmail = t.Store().Users.GetByEmail(ctx, "bad@x");
  ASSERT_FALSE(byEmail);
  // rfind with position 0 matches only at the start of the text. This pins the order of the
  // prefixes, the lookup first and the column second, and leaves the parser's own wording open.
  EXPECT_EQ(byEmail.error().Message().rfind("scan user by email: parse user created_at: ", 0), 0u)
      << byEmail.error().Message();
  // The row inserted above is the first in a new database, so its id is 1.
  auto byID = t.Store().Users.GetByID(ctx, 1);
  ASSERT_FALSE(byID);
  EXPECT_EQ(byID.error().Message().rfind("scan user by id: parse user created_at: ", 0), 0u);
}

TEST(UserRepository, SetActiveAndSetPasswordHash) {
  testing::TestDatabase t;
  const User u = createUser(t.Store(), "a@example.com");
  // Both updates run before the single read, which shows that neither one disturbs the other's
  // column.
  ASSERT_TRUE(t.Store().Users.SetActive(ctx, u.ID, false));
  ASSERT_TRUE(t.Store().Users.SetPasswordHash(ctx, u.ID, "$2b$04$other"));
  auto got = t.Store().Users.GetByID(ctx, u.ID);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->IsActive);
  EXPECT_EQ(got->PasswordHash, "$2b$04$other");
  ASSERT_TRUE(t.Store().Users.SetActive(ctx, u.ID, true));
  EXPECT_TRUE(t.Store().Users.GetByID(ctx, u.ID)->IsActive);

  // A single user exists, so the next id is free and both setters must give ErrNotFound.
  EXPECT_TRUE(base::Is(t.Store().Users.SetActive(ctx, u.ID + 1, false).error(), ErrNotFound));
  EXPECT_TRUE(base::Is(t.Store().Users.SetPasswordHash(ctx, u.ID + 1, "h").error(), ErrNotFound));
}

TEST(UserRepository, CountActiveAdminsCountsOnlyActiveAdmins) {
  testing::TestDatabase t;
  // Asked before any user exists: an empty table is a count of 0, not an error.
  auto none = t.Store().Users.CountActiveAdmins(ctx);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, 0);
  createUser(t.Store(), "a1@x");
  createUser(t.Store(), "a2@x");
  createUser(t.Store(), "gone@x", UserRole::Admin, false);
  createUser(t.Store(), "e@x", UserRole::Editor);
  // Of the five users only a1 and a2 count. The others fail on one point each: inactive, editor,
  // and "Admin" with a capital.
  createUser(t.Store(), "cap@x", "Admin");
  auto two = t.Store().Users.CountActiveAdmins(ctx);
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(*two, 2);
}

// Gives each session test its own database with one active user. Its create helper ties new
// sessions to that user, with a hash and an expiry chosen by the test.
class SessionRepositoryTest : public ::testing::Test {
 protected:
  // The user must exist before any session, because sessions refer to it by foreign key.
  void SetUp() override { user_ = createUser(t_.Store(), "ops@example.com"); }

  Session create(std::string hash, std::string_view expires) {
    auto s = t_.Store().Sessions.Create(ctx, {user_.ID, std::move(hash), at(expires), "192.0.2.1", "agent/1"});
    EXPECT_TRUE(s) << s.error().Message();
    return *s;
  }

  testing::TestDatabase t_;
  User user_;
  const SessionRepository& sessions() const { return t_.Store().Sessions; }
};

// A new session has been neither used nor ended, so both optional stamps are unset, while
// created_at is filled in although the caller never passes it.
TEST_F(SessionRepositoryTest, CreateReadsBackANewSession) {
  const Session s = create("h1", "2030-01-01T00:00:00Z");
  EXPECT_GT(s.ID, 0);
  EXPECT_EQ(s.UserID, user_.ID);
  EXPECT_EQ(s.TokenHash, "h1");
  EXPECT_EQ(s.ExpiresAt, at("2030-01-01T00:00:00Z"));
  EXPECT_EQ(s.IPAddress, "192.0.2.1");
  EXPECT_EQ(s.UserAgent, "agent/1");
  EXPECT_FALSE(s.LastSeenAt);
  EXPECT_FALSE(s.InvalidatedAt);
  EXPECT_GT(s.CreatedAt.time_since_epoch().count(), 0);
}

// SQLite does not enforce foreign keys by default, so this also shows that the test database has
// them switched on. Without that, the session would be stored with no owner.
TEST_F(SessionRepositoryTest, CreateForAMissingUserFails) {
  auto s = sessions().Create(ctx, {user_.ID + 9, "h", at("2030-01-01T00:00:00Z"), "", ""});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message().rfind("insert session: ", 0), 0u) << s.error().Message();
  EXPECT_NE(s.error().Message().find("FOREIGN KEY"), std::string::npos);
}

// The session expires one second after now. It is found at 00:00:00 but no longer at 00:00:01, so
// the expiry must lie strictly after the given time. Hashes must match exactly: unlike emails they
// are neither trimmed nor folded, so "live " and "LIVE" find nothing.
TEST_F(SessionRepositoryTest, ActiveLookup) {
  create("live", "2030-01-01T00:00:01Z");
  const base::Time now = at("2030-01-01T00:00:00Z");
  const struct {
    const char* hash;
    base::Time now;
    bool found;
  } cases[] = {
      {"live", now, true},   {"live", at("2030-01-01T00:00:01Z"), false},  // expiry equal to now
      {"live ", now, false},                                               // trailing space
      {"LIVE", now, false},  {"other", now, false},
  };
  for (const auto& c : cases) {
    // The quotes make the trailing space of "live " visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.hash + "\" at " + base::formatTimestamp(c.now));
    auto got = sessions().GetActiveWithUserByTokenHash(ctx, c.hash, c.now);
    EXPECT_EQ(got.has_value(), c.found);
    if (got) {
      EXPECT_EQ(got->User.ID, user_.ID);
      EXPECT_EQ(got->User.Email, "ops@example.com");
      EXPECT_EQ(got->Session.TokenHash, "live");
    } else {
      EXPECT_TRUE(base::Is(got.error(), ErrNotFound)) << got.error().Message();
    }
  }
}

// The lookup reads the user's is_active each time, so deactivation takes effect at once without a
// stamp on the session row. The time used is a year before expiry, which rules out expiry as the
// cause.
TEST_F(SessionRepositoryTest, DeactivatedUserHidesTheSessionWithoutChangingIt) {
  const Session s = create("h", "2030-01-01T00:00:00Z");
  ASSERT_TRUE(t_.DB().ExecContext(ctx, "UPDATE users SET is_active = 0 WHERE id = ?", user_.ID));
  auto got = sessions().GetActiveWithUserByTokenHash(ctx, "h", at("2029-01-01T00:00:00Z"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNotFound));
  auto same = sessions().GetByID(ctx, s.ID);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->InvalidatedAt);
}

TEST_F(SessionRepositoryTest, TouchStampsLastSeen) {
  const Session s = create("h", "2030-01-01T00:00:00Z");
  ASSERT_TRUE(sessions().Touch(ctx, s.ID, at("2029-06-01T10:00:00Z")));
  auto got = sessions().GetByID(ctx, s.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->LastSeenAt, at("2029-06-01T10:00:00Z"));
  // Touch records use only; it does not extend the session.
  EXPECT_EQ(got->ExpiresAt, s.ExpiresAt);

  auto missing = sessions().Touch(ctx, s.ID + 1, at("2029-06-01T10:00:00Z"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound));
  EXPECT_TRUE(base::Is(sessions().GetByID(ctx, s.ID + 1).error(), ErrNotFound));
}

// Two sessions share one hash, so the column is not unique and a single call has to stamp both.
// The second call finds no live session, gives ErrNotFound and leaves the January stamp alone.
TEST_F(SessionRepositoryTest, InvalidateTwiceKeepsTheFirstTime) {
  const Session a = create("h", "2030-01-01T00:00:00Z");
  const Session b = create("h", "2030-01-01T00:00:00Z");
  ASSERT_TRUE(sessions().InvalidateByTokenHash(ctx, "h", at("2029-01-01T00:00:00Z")));
  auto again = sessions().InvalidateByTokenHash(ctx, "h", at("2029-02-01T00:00:00Z"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), ErrNotFound));
  for (const Session& s : {a, b}) {
    auto got = sessions().GetByID(ctx, s.ID);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->InvalidatedAt, at("2029-01-01T00:00:00Z"));
  }
  // Looks up at a time before the invalidation stamp. The session still counts as ended, so it is
  // the presence of a stamp that decides, not a comparison with now.
  auto lookup = sessions().GetActiveWithUserByTokenHash(ctx, "h", at("2028-01-01T00:00:00Z"));
  ASSERT_FALSE(lookup);
  EXPECT_TRUE(base::Is(lookup.error(), ErrNotFound));
  EXPECT_TRUE(
      base::Is(sessions().InvalidateByTokenHash(ctx, "unknown", at("2029-01-01T00:00:00Z")).error(), ErrNotFound));
}

// Sets up four sessions: a and b are live, c has already ended, and one belongs to another user.
// The returned number counts sessions changed by the call, not sessions the user has.
TEST_F(SessionRepositoryTest, InvalidateAllForUserEndsEveryLiveSessionButTheKeptOne) {
  const User other = createUser(t_.Store(), "other@example.com");
  const Session a = create("a", "2030-01-01T00:00:00Z");
  const Session b = create("b", "2030-01-01T00:00:00Z");
  const Session ended = create("c", "2030-01-01T00:00:00Z");
  ASSERT_TRUE(sessions().InvalidateByTokenHash(ctx, "c", at("2029-01-01T00:00:00Z")));
  auto foreign = sessions().Create(ctx, {other.ID, "o", at("2030-01-01T00:00:00Z"), "", ""});
  ASSERT_TRUE(foreign);

  // Only a changes: b is the one to keep, c already has a stamp and the fourth has another owner,
  // so the result is 1.
  auto kept = sessions().InvalidateAllForUser(ctx, user_.ID, at("2029-03-01T00:00:00Z"), b.ID);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(*kept, 1);
  EXPECT_EQ(sessions().GetByID(ctx, a.ID)->InvalidatedAt, at("2029-03-01T00:00:00Z"));
  EXPECT_FALSE(sessions().GetByID(ctx, b.ID)->InvalidatedAt);
  EXPECT_EQ(sessions().GetByID(ctx, ended.ID)->InvalidatedAt, at("2029-01-01T00:00:00Z"));  // first stamp stays

  // With no session to keep, b is ended as well. It is the only live one left, so the count is
  // again 1.
  auto all = sessions().InvalidateAllForUser(ctx, user_.ID, at("2029-04-01T00:00:00Z"));
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 1);
  EXPECT_EQ(sessions().GetByID(ctx, b.ID)->InvalidatedAt, at("2029-04-01T00:00:00Z"));
  EXPECT_TRUE(
      base::Is(sessions().GetActiveWithUserByTokenHash(ctx, "b", at("2028-01-01T00:00:00Z")).error(), ErrNotFound));
  EXPECT_FALSE(sessions().GetByID(ctx, foreign->ID)->InvalidatedAt);

  // Nothing is left to end, and that is a success with 0, whereas InvalidateByTokenHash answers
  // ErrNotFound in the same situation.
  auto nothing = sessions().InvalidateAllForUser(ctx, user_.ID, at("2029-05-01T00:00:00Z"));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0);
}

TEST_F(SessionRepositoryTest, JoinedReadFailureIsWrapped) {
  // All but created_at is valid: the user is active and the expiry lies ahead, so the lookup
  // selects the row and the failure comes from reading it. The word "joined" in the expected text
  // marks the reader used for session and user together.
  ASSERT_TRUE(t_.DB().ExecContext(ctx,
                                  "INSERT INTO sessions (user_id, token_hash, expires_at, ip_address, user_agent, "
                                  "created_at) VALUES (?, 'h', '2030-01-01T00:00:00Z', '', '', 'yesterday')",
                                  user_.ID));
  auto got = sessions().GetActiveWithUserByTokenHash(ctx, "h", at("2029-01-01T00:00:00Z"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().rfind("scan active session by token hash: parse joined session created_at: ", 0), 0u)
      << got.error().Message();
}

}  // namespace
}  // namespace tidewell::db
