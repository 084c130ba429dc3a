/*
 * Checks the account rules first as plain functions, then through the service against a test
 * database. The rule tests run tables of inputs and compare each refusal with its sentinel error
 * by identity. The database tests share a fixture that makes a new Service for every call, so
 * users, sessions and audit entries pass from one call to the next through the store, under one
 * fixed clock. They set up users straight in the store, run an operation, then read back what it
 * did to sessions, user rows and the audit log.
 */
#include "auth/accounts.h"

#include <gtest/gtest.h>

#include "auth/service.h"
#include "base/timestamp.h"
#include "db/errors.h"
#include "support/test_database.h"

namespace tidewell::auth {
namespace {

using base::Context;
using namespace std::chrono_literals;

const Context ctx = Context::Background();
base::Time at(std::string_view text) { return *base::parseTimestamp(text); }

// addUser stores its hash and signIn presents it, so once a test has changed a user's password,
// signIn no longer works for that user.
constexpr std::string_view kPassword = "first-password-1";

// Repeats whole pieces, so a two-byte "é" twelve times gives 12 characters but 24 bytes, which
// lets a table tell the two counts apart.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(AccountRules, Emails) {
  const struct {
    std::string_view email;
    std::string want;  // "": refused
    // Null means accepted, and the loop branches on this field; want is read only in that case.
    const base::Error* err;
  } cases[] = {
      {"  Ops@Example.com\t", "Ops@Example.com", nullptr},
      {"a@b", "a@b", nullptr},
      {"", "", &ErrEmailRequired},
      {"   ", "", &ErrEmailRequired},
      {"ops.example.com", "", &ErrEmailInvalid},
      {"@example.com", "", &ErrEmailInvalid},
      {"ops@", "", &ErrEmailInvalid},
      {"ops@ex@ample.com", "", &ErrEmailInvalid},
      {"o ps@example.com", "", &ErrEmailInvalid},
      {"ops@example..com", "", &ErrEmailInvalid},
      {"ops@.example.com", "", &ErrEmailInvalid},
      {"ops@example.com.", "", &ErrEmailInvalid},
      {"ops\x01@example.com", "", &ErrEmailInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    auto got = CheckEmail(c.email);
    if (c.err == nullptr) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), *c.err)) << got.error().Message();
    }
  }
  // "@example.com" is 12 bytes, so 242 more land exactly on kMaxEmailBytes and 243 give the first
  // length over it.
  EXPECT_TRUE(CheckEmail(std::string(242, 'a') + "@example.com"));   // 254 bytes
  EXPECT_FALSE(CheckEmail(std::string(243, 'a') + "@example.com"));  // 255
}

TEST(AccountRules, RolesAreTheThreeExactly) {
  for (const char* role : {"admin", "editor", "viewer"}) EXPECT_EQ(CheckRole(role)->Value, role);
  // Near misses: roles are neither trimmed nor case-folded, so " admin" is refused although
  // CheckEmail would drop such a space.
  for (const char* role : {"", "Admin", "owner", " admin"}) {
    EXPECT_TRUE(base::Is(CheckRole(role).error(), ErrRoleInvalid)) << role;
  }
}

TEST(AccountRules, NewPasswords) {
  const struct {
    const char* name;
    // A std::string with an explicit length keeps the embedded NUL: 6 + 1 + 6 = 13 bytes. That row
    // and the one of 14 spaces both exceed the 12-character minimum, so their errors cannot be
    // mistaken for a length failure.
    std::string password;
    const base::Error* err;  // null: accepted
  } cases[] = {
      {"12 characters", "abcdefghijkl", nullptr},
      {"11 characters", "abcdefghijk", &ErrPasswordTooShort},
      {"12 characters of 2 bytes each", repeat("é", 12), nullptr},
      {"11 characters in 22 bytes", repeat("é", 11), &ErrPasswordTooShort},
      {"spaces count and are kept", " abcdefghij ", nullptr},
      {"72 bytes", std::string(72, 'x'), nullptr},
      {"73 bytes", std::string(73, 'x'), &ErrPasswordTooLong},
      {"37 characters in 74 bytes", repeat("é", 37), &ErrPasswordTooLong},
      {"empty", "", &ErrPasswordRequired},
      {"only white space", std::string(14, ' '), &ErrPasswordRequired},
      {"a NUL byte", std::string("abcdef\0ghijkl", 13), &ErrPasswordInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CheckNewPassword(c.password);
    if (c.err == nullptr) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), *c.err)) << got.error().Message();
    }
  }
}

// Each test gets its own t_, clock_ and tokens_, since GoogleTest builds a new fixture object per
// test. The tests hold db::User and SessionState values as snapshots and ask the helpers for the
// current state.
class AccountsTest : public ::testing::Test {
 protected:
  AccountsTest() {
    cfg_.SessionCookieName = "tw_session";
    // The clock stays at one instant, so no session reaches this age; a session that stops being
    // live was ended by the operation under test.
    cfg_.SessionTTL = 2h;
  }

  Service service() const { return NewService(cfg_, nullptr, t_.Store(), {clock_, nullptr, 4}); }
  const db::Store& store() const { return t_.Store(); }

  // Writes directly to the store, past CreateUser's rules and audit entry, so a test can start
  // with an inactive user and an empty log. Cost 4, the lowest bcrypt takes, keeps the hashing
  // short.
  db::User addUser(std::string email, const char* role = db::UserRole::Admin, bool active = true) {
    auto user = store().Users.Create(ctx, {std::move(email), *HashPassword(kPassword, 4), db::UserRole{role}, active});
    EXPECT_TRUE(user) << user.error().Message();
    return *user;
  }

  // Signs the user in with kPassword; the session's state.
  SessionState signIn(const db::User& user) {
    auto in = service().Authenticate(ctx, user.Email, kPassword, "192.0.2.1", "test");
    EXPECT_TRUE(in) << in.error().Message();
    // The token is returned beside the state, not inside it, so it is kept under the session ID
    // for live() to look up.
    tokens_[in->State.Session.ID] = in->Token;
    return in->State;
  }

  // state must come from signIn: for an unknown session ID, operator[] would insert an empty token
  // and ask about that.
  bool live(const SessionState& state) { return service().HasLiveSession(ctx, tokens_[state.Session.ID]); }

  db::User reread(const db::User& user) { return *store().Users.GetByID(ctx, user.ID); }

  // The newest audit entry.
  db::AuditLog lastEntry() {
    auto page = store().AuditLogs.List(ctx, {}, 1);
    EXPECT_TRUE(page && !page->Entries.empty());
    return page->Entries.front();
  }

  testing::TestDatabase t_;
  config::Config cfg_;
  std::shared_ptr<base::FixedClock> clock_ = std::make_shared<base::FixedClock>(at("2030-01-01T12:00:00Z"));
  std::map<std::int64_t, std::string> tokens_;
};

TEST_F(AccountsTest, CreateUserStoresAnActiveUserWhoCanSignIn) {
  const db::User admin = addUser("root@example.com");
  auto created = service().CreateUser(ctx, {" New@Example.com ", "editor", "a-long-password"}, admin, "192.0.2.9");
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->Email, "New@Example.com");
  EXPECT_EQ(created->Role.Value, "editor");
  EXPECT_TRUE(created->IsActive);
  EXPECT_TRUE(service().Authenticate(ctx, "new@example.com", "a-long-password", "", ""));

  auto page = store().AuditLogs.List(ctx, {.Action = "user.create"}, 10);
  ASSERT_EQ(page->Entries.size(), 1u);
  EXPECT_EQ(page->Entries[0].ActorUserID, admin.ID);
  EXPECT_EQ(page->Entries[0].TargetID, created->ID);
  EXPECT_EQ(page->Entries[0].ClientAddr, "192.0.2.9");
  EXPECT_EQ(page->Entries[0].Summary, R"({"email":"New@Example.com","role":"editor"})");
}

TEST_F(AccountsTest, CreateUserRefusesBrokenRulesAndStoresNothing) {
  const db::User admin = addUser("root@example.com");
  addUser("Taken@Example.com", db::UserRole::Viewer, false);
  const struct {
    const char* name;
    NewUser user;
    const base::Error& err;
  } cases[] = {
      {"no email", {"  ", "editor", "a-long-password"}, ErrEmailRequired},
      {"bad email", {"nobody", "editor", "a-long-password"}, ErrEmailInvalid},
      {"taken ignoring case, by an inactive user", {"taken@example.COM", "editor", "a-long-password"}, ErrEmailTaken},
      {"bad role", {"x@example.com", "root", "a-long-password"}, ErrRoleInvalid},
      {"short password", {"x@example.com", "editor", "short"}, ErrPasswordTooShort},
      {"long password", {"x@example.com", "editor", std::string(73, 'p')}, ErrPasswordTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = service().CreateUser(ctx, c.user, admin, "");
    ASSERT_FALSE(created);
    EXPECT_TRUE(base::Is(created.error(), c.err)) << created.error().Message();
  }
  EXPECT_EQ(store().Users.List(ctx)->size(), 2u);
  EXPECT_TRUE(store().AuditLogs.List(ctx, {}, 10)->Entries.empty());
}

TEST_F(AccountsTest, DeactivationEndsEverySessionAndNeverTheLastAdmin) {
  const db::User root = addUser("root@example.com");
  const db::User second = addUser("second@example.com");
  const db::User editor = addUser("editor@example.com", db::UserRole::Editor);
  const SessionState rootSession = signIn(root);
  // Two sessions for the same user show that all are ended, not just one; root's session is the
  // control that must survive.
  const SessionState a = signIn(second);
  const SessionState b = signIn(second);

  auto off = service().SetUserActive(ctx, second.ID, false, root, "");
  ASSERT_TRUE(off) << off.error().Message();
  EXPECT_TRUE(*off);
  EXPECT_FALSE(live(a));
  EXPECT_FALSE(live(b));
  EXPECT_TRUE(live(rootSession));
  // Ended sessions stay stored with the time of the fixed clock, which makes an exact comparison
  // possible.
  EXPECT_EQ(store().Sessions.GetByID(ctx, a.Session.ID)->InvalidatedAt, at("2030-01-01T12:00:00Z"));
  EXPECT_EQ(lastEntry().Summary, R"({"email":"second@example.com","sessions_ended":2})");
  EXPECT_FALSE(service().Authenticate(ctx, second.Email, kPassword, "", ""));

  // Again: nothing changes, nothing is recorded.
  const std::int64_t entries = static_cast<std::int64_t>(store().AuditLogs.List(ctx, {}, 100)->Entries.size());
  // False here is the value of a successful call that changed nothing, not an error.
  EXPECT_FALSE(*service().SetUserActive(ctx, second.ID, false, root, ""));
  EXPECT_EQ(static_cast<std::int64_t>(store().AuditLogs.List(ctx, {}, 100)->Entries.size()), entries);

  // root is now the only active admin: the editor cannot take it down, nor root itself.
  auto last = service().SetUserActive(ctx, root.ID, false, editor, "");
  ASSERT_FALSE(last);
  // With the editor as actor the own-account rule does not apply, so this isolates the last-admin
  // rule.
  EXPECT_TRUE(base::Is(last.error(), ErrLastAdmin)) << last.error().Message();
  auto own = service().SetUserActive(ctx, root.ID, false, root, "");
  ASSERT_FALSE(own);
  // Both rules would refuse this call; the own-account error is the one reported.
  EXPECT_TRUE(base::Is(own.error(), ErrOwnAccount));
  EXPECT_TRUE(reread(root).IsActive);
  EXPECT_TRUE(live(rootSession));

  // Reactivated, the old sessions stay ended; a new sign-in works.
  auto on = service().SetUserActive(ctx, second.ID, true, root, "");
  ASSERT_TRUE(on);
  EXPECT_TRUE(*on);
  EXPECT_EQ(lastEntry().Action, "user.reactivate");
  EXPECT_FALSE(live(a));
  EXPECT_TRUE(live(signIn(second)));
  // With two active admins again, the other can go.
  EXPECT_TRUE(service().SetUserActive(ctx, root.ID, false, second, ""));

  auto missing = service().SetUserActive(ctx, root.ID + 100, false, second, "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), db::ErrNotFound));
  // The service adds its prefix around db::ErrNotFound, and Is still finds the sentinel inside.
  EXPECT_EQ(missing.error().Message(), "set user active: record not found");
}

TEST_F(AccountsTest, ResetPasswordEndsTheUsersSessions) {
  const db::User root = addUser("root@example.com");
  const db::User editor = addUser("editor@example.com", db::UserRole::Editor);
  const SessionState rootSession = signIn(root);
  const SessionState editorSession = signIn(editor);

  auto shortOne = service().ResetPassword(ctx, editor.ID, "too-short", root, "");
  ASSERT_FALSE(shortOne);
  EXPECT_TRUE(base::Is(shortOne.error(), ErrPasswordTooShort));
  EXPECT_TRUE(live(editorSession));

  auto reset = service().ResetPassword(ctx, editor.ID, "the-new-password", root, "");
  ASSERT_TRUE(reset) << reset.error().Message();
  EXPECT_FALSE(live(editorSession));
  EXPECT_TRUE(live(rootSession));
  EXPECT_FALSE(service().Authenticate(ctx, editor.Email, kPassword, "", ""));
  EXPECT_TRUE(service().Authenticate(ctx, editor.Email, "the-new-password", "", ""));

  auto page = store().AuditLogs.List(ctx, {.Action = "user.password_reset"}, 10);
  ASSERT_EQ(page->Entries.size(), 1u);
  EXPECT_EQ(page->Entries[0].Summary, R"({"email":"editor@example.com","sessions_ended":1})");
  // No bcrypt hash may reach the audit log; a hash made by HashPassword starts with "$2b$".
  EXPECT_EQ(page->Entries[0].Summary.find("$2b$"), std::string::npos);

  // An admin's own password goes through ChangePassword, which asks for the current one.
  EXPECT_TRUE(base::Is(service().ResetPassword(ctx, root.ID, "the-new-password", root, "").error(), ErrOwnAccount));
  EXPECT_TRUE(
      base::Is(service().ResetPassword(ctx, root.ID + 100, "the-new-password", root, "").error(), db::ErrNotFound));
}

TEST_F(AccountsTest, ChangePasswordKeepsOnlyTheCurrentSession) {
  const db::User root = addUser("root@example.com");
  const SessionState here = signIn(root);
  const SessionState elsewhere = signIn(root);
  // bcrypt salts each hash, so even storing the same password again would change this string;
  // equality after the refusals shows that no new hash was stored.
  const std::string hashBefore = reread(root).PasswordHash;

  const struct {
    const char* name;
    // Each row breaks one rule: the first two pair a bad current password with a valid new one,
    // the last two do the reverse.
    std::string current, next;
    const base::Error& err;
  } refused[] = {
      {"wrong current", "not-my-password", "the-new-password", ErrWrongPassword},
      {"empty current", "", "the-new-password", ErrWrongPassword},
      {"short new", std::string(kPassword), "short", ErrPasswordTooShort},
      {"long new", std::string(kPassword), std::string(73, 'n'), ErrPasswordTooLong},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto changed = service().ChangePassword(ctx, here, c.current, c.next, "");
    ASSERT_FALSE(changed);
    EXPECT_TRUE(base::Is(changed.error(), c.err)) << changed.error().Message();
  }
  EXPECT_EQ(reread(root).PasswordHash, hashBefore);
  EXPECT_TRUE(live(elsewhere));

  ASSERT_TRUE(service().ChangePassword(ctx, here, kPassword, "the-new-password", "192.0.2.3"));
  EXPECT_TRUE(live(here));
  EXPECT_FALSE(live(elsewhere));
  EXPECT_TRUE(service().Authenticate(ctx, root.Email, "the-new-password", "", ""));
  const db::AuditLog entry = store().AuditLogs.List(ctx, {.Action = "user.password_change"}, 1)->Entries.at(0);
  EXPECT_EQ(entry.ActorUserID, root.ID);
  EXPECT_EQ(entry.TargetID, root.ID);
  // Two sessions existed and the current one is kept, so one is counted.
  EXPECT_EQ(entry.Summary, R"({"sessions_ended":1})");
}

}  // namespace
}  // namespace tidewell::auth
