/*
 * Runs the service against a test database with a fixed clock, a counting random source and a
 * captured log, so times, tokens and log lines can be compared exactly. The fixture builds
 * services on demand from the current settings, and they share its database, clock and random
 * source. Tests prepare users directly in the store, act through the service, then read rows, the
 * audit trail and the log back. Failures are brought about by closing the store, by SQL triggers
 * that refuse a write, or by the random source's fail switch.
 */
#include "auth/service.h"

#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "db/errors.h"
#include "support/counting_random.h"
#include "support/log_capture.h"
#include "support/test_database.h"

namespace tidewell::auth {
namespace {

using testing::CountingRandom;

using base::Context;
using namespace std::chrono_literals;

const Context ctx = Context::Background();
// The text must be a valid timestamp, since the parse result is dereferenced without a test.
base::Time at(std::string_view text) { return *base::parseTimestamp(text); }

// Bytes 0, 1, 2, ... so tokens are predictable; can be told to fail.
class ServiceTest : public ::testing::Test {
 protected:
  // With the clock at noon, a life of two hours puts the expiry at 14:00:00, the time the session
  // tests expect.
  ServiceTest() {
    cfg_.SessionCookieName = "tw_session";
    cfg_.SessionTTL = 2h;
  }

  // Reads cfg_ as it stands at the call, so a test must change settings first and then build the
  // service. Cost 4 is the lowest bcrypt accepts and keeps the many hashes quick.
  Service service() { return NewService(cfg_, &log_.Logger(), t_.Store(), {clock_, random_, 4}); }

  // Goes straight to the store and not through the service, so adding a user leaves no audit entry
  // that would upset the counts below.
  db::User addUser(std::string email, std::string_view password, const char* role = db::UserRole::Admin,
                   bool active = true) {
    auto user =
        t_.Store().Users.Create(ctx, {std::move(email), *HashPassword(password, 4), db::UserRole{role}, active});
    // EXPECT and not ASSERT, because ASSERT returns without a value and works only in void
    // functions.
    EXPECT_TRUE(user) << user.error().Message();
    return *user;
  }

  // The table name becomes part of the SQL text, as a name cannot be a bound parameter. Starting
  // from -1 keeps a failed read from looking like an empty table.
  std::int64_t count(const char* table) {
    std::int64_t n = -1;
    auto row = t_.DB().QueryRowContext(ctx, std::string("SELECT COUNT(*) FROM ") + table);
    EXPECT_TRUE(row.Scan(n));
    return n;
  }

  // The audit trail, newest first.
  std::vector<db::AuditLog> trail() {
    auto page = t_.Store().AuditLogs.List(ctx, {});
    EXPECT_TRUE(page) << page.error().Message();
    return page ? page->Entries : std::vector<db::AuditLog>{};
  }

  // Every later audit insert fails.
  void breakTheTrail() {
    // In SQLite, RAISE(ABORT) undoes the refused statement but leaves the surrounding transaction
    // open, so earlier changes in it can still be committed.
    ASSERT_TRUE(t_.DB().ExecContext(ctx,
                                    "CREATE TRIGGER audit_refused BEFORE INSERT ON audit_logs "
                                    "BEGIN SELECT RAISE(ABORT, 'audit insert refused'); END"));
  }

  testing::TestDatabase t_;
  testing::LogCapture log_;
  config::Config cfg_;
  // Handed to services as a shared pointer, like random_, so moving the clock or setting
  // random_->fail also reaches services built earlier.
  std::shared_ptr<base::FixedClock> clock_ = std::make_shared<base::FixedClock>(at("2030-01-01T12:00:00Z"));
  std::shared_ptr<CountingRandom> random_ = std::make_shared<CountingRandom>();
};

TEST_F(ServiceTest, BootstrapCreatesTheFirstAdmin) {
  // The outer spaces matter: they must vanish from the email but stay in the password.
  cfg_.AdminEmail = "  Root@Example.com ";
  cfg_.AdminPassword = " s3cret pass ";
  ASSERT_TRUE(service().EnsureBootstrapAdmin(ctx));
  // Found in lower case although the row keeps the typed case, because the lookup ignores ASCII
  // case.
  auto user = t_.Store().Users.GetByEmail(ctx, "root@example.com");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Email, "Root@Example.com");
  EXPECT_EQ(user->Role, db::UserRole{db::UserRole::Admin});
  EXPECT_TRUE(user->IsActive);
  EXPECT_TRUE(ComparePassword(user->PasswordHash, " s3cret pass "));  // untrimmed
  const std::string log = log_.Text();
  EXPECT_NE(log.find("level=INFO msg=\"bootstrapped admin user\" email=Root@Example.com"), std::string::npos) << log;
  // Searches for a part of the password, so a trimmed or cut copy in the log would be caught too.
  EXPECT_EQ(log.find("s3cret"), std::string::npos);

  // A second start finds the admin and consults nothing.
  cfg_.AdminEmail = "other@example.com";
  ASSERT_TRUE(service().EnsureBootstrapAdmin(ctx));
  EXPECT_EQ(count("users"), 1);
}

TEST_F(ServiceTest, BootstrapLeavesThingsAloneWhenItCannotOrNeedNot) {
  // A whole log line with its line break, so the end of the log can be compared with it.
  const std::string noSettings =
      "level=WARN msg=\"no active admin user found; set ADMIN_EMAIL and ADMIN_PASSWORD to bootstrap the first "
      "admin\"\n";
  const struct {
    const char* name;
    std::vector<std::pair<const char*, bool>> users;  // email (role admin), active
    const char* email;
    const char* password;
    std::string logged;  // the end of the log
    std::int64_t users_after;
  } cases[] = {
      {"active admin present", {{"boss@example.com", true}}, "new@example.com", "pw", "", 1},
      {"no settings", {}, "", "", noSettings, 0},
      {"blank password", {}, "new@example.com", "   ", noSettings, 0},
      {"email of an inactive account",
       {{"Old@Example.com", false}},
       " old@example.com",
       "pw",
       "level=WARN msg=\"bootstrap admin skipped because the configured email already exists\" "
       "email=Old@Example.com\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestDatabase db;
    testing::LogCapture log;
    for (const auto& [email, active] : c.users) {
      // The bootstrap compares no password, so the stored hash need not belong to one.
      ASSERT_TRUE(db.Store().Users.Create(ctx, {email, "$2b$04$x", db::UserRole{db::UserRole::Admin}, active}));
    }
    config::Config cfg = cfg_;
    cfg.AdminEmail = c.email;
    cfg.AdminPassword = c.password;
    ASSERT_TRUE(NewService(cfg, &log.Logger(), db.Store(), {clock_, random_, 4}).EnsureBootstrapAdmin(ctx));
    const std::string text = log.Text();
    EXPECT_TRUE(text.ends_with(c.logged)) << text;
    // Any text ends with an empty string, so the test above proves nothing for a silent case; this
    // one demands an empty log.
    if (c.logged.empty()) {
      EXPECT_EQ(text, "");
    }
    std::int64_t n = -1;
    ASSERT_TRUE(db.DB().QueryRowContext(ctx, "SELECT COUNT(*) FROM users").Scan(n));
    EXPECT_EQ(n, c.users_after);
    // An existing inactive account stays inactive.
    EXPECT_EQ(*db.Store().Users.HasActiveAdmin(ctx), !c.users.empty() && c.users.front().second);
  }
}

// HasActiveAdmin is the first store call of the bootstrap, so a closed store fails there, even
// with no email or password configured.
TEST_F(ServiceTest, BootstrapReportsADatabaseFailure) {
  t_.Store().Close();
  auto got = service().EnsureBootstrapAdmin(ctx);
  ASSERT_FALSE(got);
  // rfind limited to position 0 can match only at the start, which makes this a prefix test. The
  // text after the prefix is left open.
  EXPECT_EQ(got.error().Message().rfind("check active admin users: query active admin existence: ", 0), 0u)
      << got.error().Message();
}

TEST_F(ServiceTest, AuthenticateOpensASessionAndStampsTheSignIn) {
  const db::User user = addUser("Ops@Example.com", "pass word");
  // Differs from the stored email in spaces and case, yet must find the same user; the password is
  // given exactly.
  auto got = service().Authenticate(ctx, "  ops@EXAMPLE.com ", "pass word", "192.0.2.7", "agent/2");
  ASSERT_TRUE(got) << got.error().Message();
  // 32 bytes are 256 bits at 6 bits a character: 42 full characters, and a 43rd for the last 4
  // bits. Without padding no '=' follows.
  EXPECT_EQ(got->Token.size(), 43u);
  EXPECT_EQ(got->Token.find('='), std::string::npos);
  EXPECT_EQ(got->State.User.ID, user.ID);
  EXPECT_EQ(got->State.User.LastLoginAt, at("2030-01-01T12:00:00Z"));
  const db::Session& s = got->State.Session;
  // The session carries the hash alone; the raw token is found only in got->Token.
  EXPECT_EQ(s.TokenHash, hashSessionToken(got->Token));
  EXPECT_EQ(s.TokenHash.size(), 64u);
  EXPECT_EQ(s.ExpiresAt, at("2030-01-01T14:00:00Z"));
  EXPECT_EQ(s.IPAddress, "192.0.2.7");
  EXPECT_EQ(s.UserAgent, "agent/2");
  // Signing in does not count as being seen; LoadSession sets this field later.
  EXPECT_FALSE(s.LastSeenAt);

  // The returned user was stamped in memory, so the row is read again to show that the database
  // has the time too.
  auto stored = t_.Store().Users.GetByID(ctx, user.ID);
  EXPECT_EQ(stored->LastLoginAt, at("2030-01-01T12:00:00Z"));
  EXPECT_EQ(log_.Text().find("pass word"), std::string::npos);

  const std::vector<db::AuditLog> entries = trail();
  // One entry in all: adding the user above bypassed the service.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Action, "auth.sign_in");
  EXPECT_EQ(entries[0].ActorUserID, user.ID);
  EXPECT_EQ(entries[0].ActorEmail, "Ops@Example.com");
  EXPECT_EQ(entries[0].TargetType, "user");
  EXPECT_EQ(entries[0].TargetID, user.ID);
  EXPECT_EQ(entries[0].ClientAddr, "192.0.2.7");
  // Compared as text, so the order of the keys and the lack of spaces count.
  EXPECT_EQ(entries[0].Summary, R"({"session_id":)" + std::to_string(s.ID) + R"(,"user_agent":"agent/2"})");
}

TEST_F(ServiceTest, AuthenticateRefusesEveryAccountFailureAlike) {
  const std::int64_t ops = addUser("ops@example.com", "right").ID;
  // Has the right password, so a case can get past the password check and be refused for the
  // inactive account alone.
  const std::int64_t gone = addUser("gone@example.com", "right", db::UserRole::Admin, false).ID;
  const std::int64_t viewer = addUser("viewer@example.com", "right", db::UserRole::Viewer).ID;
  const struct {
    const char* name;
    const char* email;
    // A std::string, so that a case can build a long password: 5 bytes of "right" plus 68 make 73,
    // one more than the 72 bytes bcrypt takes in. It must be refused and not match on its
    // beginning.
    std::string password;
    bool ok;
    // The audit entry: the account it targets (none for an unknown one), and why it was refused.
    std::optional<std::int64_t> target;
    // Null for the case that signs in, where it is not read.
    const char* summary;
  } cases[] = {
      {"unknown email", "nobody@example.com", "right", false, std::nullopt, R"({"reason":"unknown email"})"},
      {"wrong password", "ops@example.com", "wrong", false, ops, R"({"reason":"wrong password"})"},
      {"password with a space added", "ops@example.com", "right ", false, ops, R"({"reason":"wrong password"})"},
      {"inactive user", "gone@example.com", "right", false, gone, R"({"reason":"inactive account"})"},
      {"inactive user, wrong password", "gone@example.com", "wrong", false, gone, R"({"reason":"wrong password"})"},
      {"empty email", " ", "right", false, std::nullopt, R"({"reason":"missing credentials"})"},
      {"empty password", "ops@example.com", "", false, std::nullopt, R"({"reason":"missing credentials"})"},
      {"73 bytes", "ops@example.com", "right" + std::string(68, 'x'), false, ops, R"({"reason":"wrong password"})"},
      // The role is checked per request, not here.
      {"viewer", "viewer@example.com", "right", true, viewer, nullptr},
  };
  // The cases share one database, and the trail grows by one entry with each sign-in, so the
  // totals after the loop depend on all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = service().Authenticate(ctx, c.email, c.password, "203.0.113.9", "");
    ASSERT_EQ(got.has_value(), c.ok);
    const std::vector<db::AuditLog> entries = trail();
    ASSERT_FALSE(entries.empty());
    // Newest first, so the front entry belongs to the sign-in just made.
    const db::AuditLog& entry = entries.front();
    // The type is "user" even when no account was found; only the ID is then empty.
    EXPECT_EQ(entry.TargetType, "user");
    EXPECT_EQ(entry.TargetID, c.target);
    EXPECT_EQ(entry.ClientAddr, "203.0.113.9");
    if (!c.ok) {
      EXPECT_TRUE(base::Is(got.error(), ErrInvalidCredentials));
      EXPECT_EQ(got.error().Message(), "invalid credentials");
      EXPECT_EQ(entry.Action, "auth.sign_in_failed");
      EXPECT_EQ(entry.Summary, c.summary);
      // Nobody is signed in yet, and what was typed is not kept.
      EXPECT_FALSE(entry.ActorUserID);
      EXPECT_EQ(entry.ActorEmail, "");
      // The blank email is left out because its single space also occurs in the reason "missing
      // credentials".
      if (std::string_view(c.email) != " ") {
        EXPECT_EQ(entry.Summary.find(c.email), std::string::npos);
      }
    } else {
      EXPECT_EQ(entry.Action, "auth.sign_in");
      // On success the user is both the actor and the target.
      EXPECT_EQ(entry.ActorUserID, c.target);
    }
  }
  // Only the viewer gets in, so eight refusals leave no session behind.
  EXPECT_EQ(count("sessions"), 1);
  // Nine cases, nine entries: no refusal goes unrecorded and none is recorded twice.
  EXPECT_EQ(count("audit_logs"), std::ssize(cases));
}

// Covers both ways of writing an entry: RecordAfter, outside a transaction, for a refusal, and
// Record, inside the session's transaction, for a success. In both, a failed insert must end up in
// the log and leave the result as it was.
TEST_F(ServiceTest, ABrokenAuditTrailNeverDecidesASignIn) {
  addUser("ops@example.com", "right");
  breakTheTrail();
  auto refused = service().Authenticate(ctx, "ops@example.com", "wrong", "", "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrInvalidCredentials));
  EXPECT_NE(log_.Text().find("level=ERROR msg=\"audit log write failed\" action=auth.sign_in_failed"),
            std::string::npos)
      << log_.Text();

  // The entry is written beside the session but cannot undo it.
  auto signedIn = service().Authenticate(ctx, "ops@example.com", "right", "", "");
  ASSERT_TRUE(signedIn) << signedIn.error().Message();
  // Had the failed insert been returned as an error from the transaction, this session would have
  // been rolled back.
  EXPECT_EQ(count("sessions"), 1);
  EXPECT_NE(log_.Text().find("level=ERROR msg=\"audit log write failed\" action=auth.sign_in error=\"write audit "
                             "log: insert audit log: audit insert refused\""),
            std::string::npos)
      << log_.Text();
  // Shows that the trigger did refuse both entries, so the results above were reached without a
  // trail.
  EXPECT_EQ(count("audit_logs"), 0);
}

TEST_F(ServiceTest, FailedSignInTransactionLeavesNothing) {
  const db::User user = addUser("ops@example.com", "right");
  // Strikes the second step of the transaction: the session is already inserted, the audit entry
  // not yet written.
  ASSERT_TRUE(t_.DB().ExecContext(ctx,
                                  "CREATE TRIGGER refuse_login BEFORE UPDATE OF last_login_at ON users "
                                  "BEGIN SELECT RAISE(ABORT, 'login stamp refused'); END"));
  auto got = service().Authenticate(ctx, "ops@example.com", "right", "", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().rfind("create authenticated session: update user last_login_at: ", 0), 0u)
      << got.error().Message();
  // The insert had succeeded, so an empty table shows that it was rolled back.
  EXPECT_EQ(count("sessions"), 0);
  EXPECT_FALSE(t_.Store().Users.GetByID(ctx, user.ID)->LastLoginAt);
  EXPECT_EQ(count("audit_logs"), 0);
}

// The right password is needed to get this far, as the token is drawn only after the account
// checks.
TEST_F(ServiceTest, RandomSourceFailureIsReported) {
  addUser("ops@example.com", "right");
  random_->fail = true;
  auto got = service().Authenticate(ctx, "ops@example.com", "right", "", "");
  ASSERT_FALSE(got);
  // The whole message is compared: the service's prefix, then the text of the random source.
  EXPECT_EQ(got.error().Message(), "generate session token: entropy exhausted");
  EXPECT_EQ(count("sessions"), 0);
}

TEST_F(ServiceTest, LoadSessionStampsLastSeenButNeverExtends) {
  addUser("ops@example.com", "right");
  const Service svc = service();
  auto signedIn = svc.Authenticate(ctx, "ops@example.com", "right", "", "");
  ASSERT_TRUE(signedIn);
  // 12:00:00 plus 90 minutes and half a second is 13:30:00.5. The service drops the fraction, so
  // 13:30:00 is expected as the last-seen time.
  clock_->Advance(90min + 500ms);

  // The space and the tab must be trimmed before hashing, or the hash would match no session.
  auto loaded = svc.LoadSession(ctx, " " + signedIn->Token + "\t");
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->User.Email, "ops@example.com");
  EXPECT_EQ(loaded->Session.LastSeenAt, at("2030-01-01T13:30:00Z"));
  // Still two hours after sign-in, although the session was used at 13:30.
  EXPECT_EQ(loaded->Session.ExpiresAt, at("2030-01-01T14:00:00Z"));
  // Read back from the table, because LoadSession sets the time on the returned copy by itself.
  auto stored = t_.Store().Sessions.GetByID(ctx, loaded->Session.ID);
  EXPECT_EQ(stored->LastSeenAt, at("2030-01-01T13:30:00Z"));
  EXPECT_TRUE(svc.HasLiveSession(ctx, signedIn->Token));

  clock_->Set(at("2030-01-01T14:00:00Z"));  // the expiry second itself
  // A session is live only before its expiry: at 13:59:59 it would still load, at 14:00:00 it does
  // not.
  auto expired = svc.LoadSession(ctx, signedIn->Token);
  ASSERT_FALSE(expired);
  EXPECT_TRUE(base::Is(expired.error(), ErrUnauthenticated));
  EXPECT_FALSE(svc.HasLiveSession(ctx, signedIn->Token));
  // The first two are refused as empty before any lookup, the third because no row has its hash.
  // The caller sees the same error each time.
  for (const char* token : {"", "   ", "not-a-token"}) {
    auto got = svc.LoadSession(ctx, token);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "unauthenticated");
  }
}

TEST_F(ServiceTest, PeekingDoesNotStampTheSession) {
  addUser("ops@example.com", "right");
  const Service svc = service();
  auto signedIn = svc.Authenticate(ctx, "ops@example.com", "right", "", "");
  ASSERT_TRUE(signedIn);
  EXPECT_TRUE(svc.HasLiveSession(ctx, signedIn->Token));
  // LoadSession would have set this to noon; an empty value shows that the check wrote nothing.
  EXPECT_FALSE(t_.Store().Sessions.GetByID(ctx, signedIn->State.Session.ID)->LastSeenAt);
  // The session is still live by the clock, so the answer below comes from the failed lookup
  // alone.
  t_.Store().Close();
  EXPECT_FALSE(svc.HasLiveSession(ctx, signedIn->Token));  // a lookup error is no session
}

TEST_F(ServiceTest, SignOutEndsTheSessionAndMayBeRepeated) {
  addUser("ops@example.com", "right");
  const Service svc = service();
  auto signedIn = svc.Authenticate(ctx, "ops@example.com", "right", "", "");
  ASSERT_TRUE(signedIn);
  // Four calls, four successes: a live session, the same one already ended, an empty token that
  // returns before any database work, and a token no row has.
  EXPECT_TRUE(svc.InvalidateSession(ctx, signedIn->Token, "198.51.100.7"));
  EXPECT_TRUE(svc.InvalidateSession(ctx, signedIn->Token, "198.51.100.7"));
  EXPECT_TRUE(svc.InvalidateSession(ctx, "", "198.51.100.7"));
  EXPECT_TRUE(svc.InvalidateSession(ctx, "unknown", "198.51.100.7"));
  EXPECT_TRUE(base::Is(svc.LoadSession(ctx, signedIn->Token).error(), ErrUnauthenticated));
  // The clock has not moved since the sign-in, so the end is stamped with noon as well.
  EXPECT_EQ(t_.Store().Sessions.GetByID(ctx, signedIn->State.Session.ID)->InvalidatedAt, at("2030-01-01T12:00:00Z"));

  // One sign-out: ending an ended session again is no event.
  const std::vector<db::AuditLog> entries = trail();
  // The sign-in and one sign-out; the three later calls add nothing.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Action, "auth.sign_out");
  // InvalidateSession is given no user, so the actor must come from the session found by the
  // token.
  EXPECT_EQ(entries[0].ActorUserID, signedIn->State.User.ID);
  EXPECT_EQ(entries[0].TargetID, signedIn->State.User.ID);
  // The address of the sign-out request; the sign-in was made with an empty one.
  EXPECT_EQ(entries[0].ClientAddr, "198.51.100.7");
  EXPECT_EQ(entries[0].Summary,
            R"({"session_id":)" + std::to_string(signedIn->State.Session.ID) + R"(,"user_agent":""})");
  EXPECT_EQ(entries[1].Action, "auth.sign_in");
}

TEST_F(ServiceTest, DatabaseFailuresAreWrapped) {
  const Service svc = service();
  // The sessions and users are of no matter here: each call must fail at its first database
  // access.
  t_.Store().Close();
  // A success has no error to read, so it becomes the text "no error", which fails the prefix
  // check below. Being generic, the lambda takes results of different types.
  auto errorOf = [](const auto& result) { return result ? base::Error("no error") : result.error(); };
  const struct {
    const char* name;
    base::Error got;
    const char* prefix;
  } cases[] = {
      {"sign-in", errorOf(svc.Authenticate(ctx, "a@b", "pw", "", "")), "load user by email: "},
      {"load", errorOf(svc.LoadSession(ctx, "tok")), "lookup active session: "},
      {"sign-out", errorOf(svc.InvalidateSession(ctx, "tok", "198.51.100.7")), "invalidate session: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Message().rfind(c.prefix, 0), 0u) << c.got.Message();
    // The added prefix must not hide the cause: callers can still test for the closed database.
    EXPECT_TRUE(base::Is(c.got, db::ErrDBClosed));
  }
}

TEST_F(ServiceTest, Cookies) {
  cfg_.SecureCookies = true;
  const Service svc = service();
  // Noon to 14:00:00.9 is 7200.9 seconds. Max-Age is rounded down to 7200 while Expires keeps the
  // fraction.
  const Cookie session = svc.SessionCookie("tok", at("2030-01-01T14:00:00Z") + 900ms);
  EXPECT_EQ(session.Name, "tw_session");
  EXPECT_EQ(session.Value, "tok");
  EXPECT_EQ(session.Expires, at("2030-01-01T14:00:00Z") + 900ms);
  EXPECT_EQ(session.MaxAge, 7200);
  EXPECT_TRUE(session.Secure);
  // Less than a second left: Expires alone.
  EXPECT_EQ(svc.SessionCookie("tok", at("2030-01-01T12:00:00Z") + 999ms).MaxAge, 0);
  const Cookie cleared = svc.ClearSessionCookie();
  EXPECT_EQ(cleared.Name, "tw_session");
  EXPECT_EQ(cleared.Value, "");
  // A default Time is the epoch, a date long past.
  EXPECT_EQ(cleared.Expires, base::Time{});
  // Only the sign matters: 0 would mean that Max-Age is left out.
  EXPECT_LT(cleared.MaxAge, 0);
  EXPECT_TRUE(cleared.Secure);
  // svc keeps its own copy of the settings, so the change shows only in services built from here
  // on.
  cfg_.SecureCookies = false;
  EXPECT_FALSE(service().ClearSessionCookie().Secure);
  EXPECT_FALSE(service().SessionCookie("tok", at("2030-01-01T14:00:00Z")).Secure);
  EXPECT_EQ(svc.SessionCookieName(), "tw_session");
}

TEST(SessionToken, IsURLSafeBase64OfThirtyTwoRandomBytes) {
  CountingRandom random(0xF8);  // bytes that need '-' and '_'
  auto token = generateSessionToken(random);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 43u);
  // Standard base64 uses '+' and '/' for the values 62 and 63, and '=' as padding; all three would
  // need escaping in a URL.
  EXPECT_EQ(token->find_first_of("+/="), std::string::npos) << *token;
  // The first byte, 0xF8, begins with the bits 111110, which is 62 and gives '-'. Counting on,
  // 0xFB and 0xFC give 111110 and 111111, and 63 is '_'.
  EXPECT_NE(token->find('-'), std::string::npos) << *token;
  EXPECT_NE(token->find('_'), std::string::npos) << *token;
  // The widely known SHA-256 of "abc", so the hash is checked against a value from outside.
  // Another algorithm or letter case would leave the stored sessions impossible to find.
  EXPECT_EQ(hashSessionToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tidewell::auth
