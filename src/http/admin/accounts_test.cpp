// The user and account pages through the whole route table: an admin's
// forms, what they store, and the sessions they end.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "auth/password.h"
#include "base/timestamp.h"
#include "support/admin_app.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;

const base::Context ctx = base::Context::Background();

// The password AdminApp::SignIn gives its users.
constexpr std::string_view kPassword = "correct-horse-battery";

// The text of the first flash on the page, or "" when there is none. The search stops at "flash--"
// because the kind follows it, then takes what lies between the next '>' and the next '<':
// class="flash flash--success">User created.</p> gives "User created." Markup inside the message
// would cut it short.
std::string flashOf(const std::string& html) {
  const auto start = html.find("class=\"flash flash--");
  if (start == std::string::npos) return "";
  const auto open = html.find('>', start) + 1;
  return html.substr(open, html.find('<', open) - open);
}

// Two signed-in operators on one app, an editor and an admin, with a copy of each one's cookies.
// Requests go out as whoever the jar holds, which is the admin unless a test swaps it. The sign-in
// burst is raised to 50 so that the sign-ins and password tries of a test stay clear of the limit.
class AdminAccountsTest : public ::testing::Test {
 protected:
  // A second operator signs in first; then the admin, whose cookies the jar keeps.
  AdminAccountsTest() : app(std::map<std::string, std::string>{{"APP_LOGIN_RATE_LIMIT_BURST", "50"}}) {
    other = app.SignIn("editor@example.com", db::UserRole::Editor);
    // Copied before the admin signs in, because the jar holds the admin's session after that.
    otherCookies = app.Cookies();
    admin = app.SignIn("root@example.com");
    adminCookies = app.Cookies();
  }

  // Whether cookies still open the account page.
  bool signedIn(const std::map<std::string, std::string>& cookies) {
    // The jar is swapped for one request and then put back, so a probe leaves the test signed in
    // as before, even if the response changed cookies. Any status but 200 counts as signed out, a
    // redirect to the sign-in page included.
    const auto saved = app.Cookies();
    app.Cookies() = cookies;
    const int status = app.Get("/admin/account").Status();
    app.Cookies() = saved;
    return status == 200;
  }

  // Reads the row again by ID, because other and admin are copies from sign-in time and do not
  // follow later changes.
  db::User stored(const db::User& user) { return app.Store().Users.GetByID(ctx, user.ID).value(); }
  std::string userPath(const db::User& user, const char* action) {
    return "/admin/users/" + std::to_string(user.ID) + "/" + action;
  }

  AdminApp app;
  db::User other, admin;
  std::map<std::string, std::string> otherCookies, adminCookies;
};

TEST_F(AdminAccountsTest, TheListShowsEveryUserWithItsState) {
  // Set directly in the store, so this test depends on the list page alone and not on the
  // deactivate form.
  ASSERT_TRUE(app.Store().Users.SetActive(ctx, other.ID, false));
  const web::Response w = app.Get("/admin/users");
  ASSERT_EQ(w.Status(), 200) << BodyOf(w);
  const std::string html = BodyOf(w);
  EXPECT_NE(html.find(R"(data-email="editor@example.com")"), std::string::npos);
  EXPECT_NE(html.find("Deactivated"), std::string::npos);
  // A deactivated row has to offer the opposite action.
  EXPECT_NE(html.find(R"(value="reactivate")"), std::string::npos);
  // The admin signed in: the exact time for machines, a readable one for people.
  const std::string exact = base::formatTimestamp(*stored(admin).LastLoginAt);
  EXPECT_NE(html.find(R"(datetime=")" + exact + R"(")"), std::string::npos);
  EXPECT_NE(html.find(" UTC</time>"), std::string::npos);
  // "$2b$" opens a bcrypt hash, so its absence shows that no password hash reached the page.
  EXPECT_EQ(html.find("$2b$"), std::string::npos);
}

TEST_F(AdminAccountsTest, CreateAddsAUserWhoCanSignIn) {
  // The email comes with spaces around it and mixed case: the spaces must go, the case must be
  // stored as typed, and the lookup below must find it in lower case. The password has exactly 12
  // characters, the shortest one allowed.
  const web::Response w =
      app.Post("/admin/users", {{"email", "  New@Example.com "}, {"role", "viewer"}, {"password", "twelve-chars"}});
  ASSERT_EQ(w.Status(), 303) << BodyOf(w);
  EXPECT_EQ(w.Header().Get("Location"), "/admin/users?status=user-created");
  const db::User created = app.Store().Users.GetByEmail(ctx, "new@example.com").value();
  EXPECT_EQ(created.Email, "New@Example.com");
  EXPECT_EQ(created.Role.Value, "viewer");
  EXPECT_TRUE(created.IsActive);
  EXPECT_TRUE(auth::ComparePassword(created.PasswordHash, "twelve-chars"));
  EXPECT_EQ(flashOf(BodyOf(app.Get("/admin/users?status=user-created"))),
            "User created. They can sign in with the password you set.");
}

TEST_F(AdminAccountsTest, CreateRefusesBadInputAndStoresNothing) {
  // Each row breaks one rule and keeps the others, so the message can only come from that rule.
  // The lengths sit right at the limits: "eleven-char" is one character under the minimum of 12,
  // and 73 bytes is one over the 72 that bcrypt reads. The taken email is the fixture's editor in
  // other case and with a leading space.
  const struct {
    const char* name;
    std::string email, role, password;
    int status;
    const char* message;
  } cases[] = {
      {"blank email", "  ", "editor", "twelve-chars", 400, "Email is required."},
      {"no at sign", "new.example.com", "editor", "twelve-chars", 400,
       "Enter a valid email address, such as ops@example.com."},
      {"taken, other case", " EDITOR@example.com", "viewer", "twelve-chars", 409,
       "A user with that email already exists."},
      {"unknown role", "new@example.com", "owner", "twelve-chars", 400,
       "Choose one of the roles admin, editor or viewer."},
      {"11 characters", "new@example.com", "editor", "eleven-char", 400, "Password must be at least 12 characters."},
      {"73 bytes", "new@example.com", "editor", std::string(73, 'p'), 400,
       "Password must be 72 bytes or fewer: bcrypt ignores anything longer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const web::Response w = app.Post("/admin/users", {{"email", c.email}, {"role", c.role}, {"password", c.password}});
    EXPECT_EQ(w.Status(), c.status);
    const std::string html = BodyOf(w);
    // The '>' before and the '<' after the message pin the whole text of the alert, so a longer
    // message that merely contains it would fail.
    EXPECT_NE(html.find(std::string("role=\"alert\">") + c.message + "<"), std::string::npos) << html;
    EXPECT_EQ(html.find(c.password), std::string::npos);  // never sent back
  }
  // The two users are the fixture's own; a refused create that still stored a row would make it
  // three.
  EXPECT_EQ(app.Store().Users.List(ctx).value().size(), 2u);
}

TEST_F(AdminAccountsTest, DeactivationSignsTheUserOutAtOnce) {
  // Checked first so that the failed probe after deactivation proves the session ended, and not
  // that it never worked.
  ASSERT_TRUE(signedIn(otherCookies));
  const web::Response off = app.Post(userPath(other, "active"), {{"state", "deactivate"}});
  ASSERT_EQ(off.Status(), 303) << BodyOf(off);
  EXPECT_EQ(off.Header().Get("Location"), "/admin/users?status=user-deactivated");
  EXPECT_FALSE(stored(other).IsActive);
  EXPECT_FALSE(signedIn(otherCookies));

  ASSERT_EQ(app.Post(userPath(other, "active"), {{"state", "reactivate"}}).Header().Get("Location"),
            "/admin/users?status=user-reactivated");
  EXPECT_TRUE(stored(other).IsActive);
  EXPECT_FALSE(signedIn(otherCookies));  // ended sessions stay ended

  // Oneself: refused with a flash; the session stays.
  const web::Response own = app.Post(userPath(admin, "active"), {{"state", "deactivate"}});
  // The refusal is a redirect with an error code, not a 4xx, so it is the Location and the
  // unchanged row that tell it from a success.
  EXPECT_EQ(own.Header().Get("Location"), "/admin/users?error=own-account");
  EXPECT_TRUE(stored(admin).IsActive);
  EXPECT_EQ(flashOf(BodyOf(app.Get("/admin/users?error=own-account"))), "You cannot deactivate your own account.");

  // The state value is matched with its case: "Deactivate" is the button's label, not a value the
  // form sends.
  EXPECT_EQ(app.Post(userPath(other, "active"), {{"state", "Deactivate"}}).Status(), 400);
  // An id that no user has and an id that is not a number get the same answer.
  EXPECT_EQ(app.Post("/admin/users/999/active", {{"state", "deactivate"}}).Status(), 404);
  EXPECT_EQ(app.Post("/admin/users/abc/active", {{"state", "deactivate"}}).Status(), 404);
}

TEST_F(AdminAccountsTest, ResetSetsThePasswordAndEndsTheUsersSessions) {
  // Five characters, so the length rule refuses it. The list comes back with this row's form open,
  // and the user's session must survive the failed reset.
  const web::Response bad = app.Post(userPath(other, "password"), {{"password", "short"}});
  ASSERT_EQ(bad.Status(), 400);
  const std::string html = BodyOf(bad);
  EXPECT_NE(html.find(R"(data-confirm="password" open)"), std::string::npos);
  EXPECT_NE(html.find("Password must be at least 12 characters."), std::string::npos);
  EXPECT_TRUE(signedIn(otherCookies));

  const web::Response ok = app.Post(userPath(other, "password"), {{"password", "a-brand-new-secret"}});
  ASSERT_EQ(ok.Status(), 303) << BodyOf(ok);
  EXPECT_EQ(ok.Header().Get("Location"), "/admin/users?status=password-reset");
  EXPECT_TRUE(auth::ComparePassword(stored(other).PasswordHash, "a-brand-new-secret"));
  EXPECT_FALSE(signedIn(otherCookies));
  // A reset ends the sessions of its target, not those of the admin who made it.
  EXPECT_TRUE(signedIn(adminCookies));

  // One's own row is refused even with a valid password; the account page handles that change and
  // asks for the current password.
  EXPECT_EQ(app.Post(userPath(admin, "password"), {{"password", "a-brand-new-secret"}}).Header().Get("Location"),
            "/admin/users?error=own-password");
  // "short" would earn a 400 for a known user, so the 404 shows that the id is settled before the
  // password is judged.
  EXPECT_EQ(app.Post("/admin/users/999/password", {{"password", "short"}}).Status(), 404);
}

TEST_F(AdminAccountsTest, ChangingYourPasswordKeepsOnlyThisSession) {
  // A second session of the admin, from another browser.
  const auto here = app.Cookies();
  app.Get("/admin/login");
  // Signing in again puts a second session of the same user in the jar. The first one is kept in
  // here and restored below, so the password change is made from it.
  ASSERT_EQ(app.Post("/admin/login", {{"email", "root@example.com"}, {"password", std::string(kPassword)}}).Status(),
            303);
  const auto elsewhere = app.Cookies();
  app.Cookies() = here;
  const std::string hashBefore = stored(admin).PasswordHash;

  // Each row gets past the earlier checks to reach its own. The differing confirmation changes
  // only the case of the last letter, and "short" is typed the same twice so that the length rule,
  // not the comparison, refuses it.
  const struct {
    const char* name;
    std::string current, next, confirm;
    const char* message;
  } refused[] = {
      {"wrong current", "wrong-horse-battery", "a-brand-new-secret", "a-brand-new-secret",
       "Your current password is not correct."},
      {"confirmation differs", std::string(kPassword), "a-brand-new-secret", "a-brand-new-secreT",
       "The new password and its confirmation differ."},
      {"too short", std::string(kPassword), "short", "short", "Password must be at least 12 characters."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const web::Response w = app.Post(
        "/admin/account", {{"current_password", c.current}, {"new_password", c.next}, {"confirm_password", c.confirm}});
    EXPECT_EQ(w.Status(), 400);
    EXPECT_NE(BodyOf(w).find(std::string("role=\"alert\">") + c.message + "<"), std::string::npos) << BodyOf(w);
  }
  // Refused tries must leave no trace: the hash is the same and the second session still opens the
  // page.
  EXPECT_EQ(stored(admin).PasswordHash, hashBefore);
  EXPECT_TRUE(signedIn(elsewhere));

  // Sent from the first session. The flash read afterwards with the same cookies shows that this
  // session lives on, while the other one is gone.
  const web::Response ok = app.Post("/admin/account", {{"current_password", std::string(kPassword)},
                                                       {"new_password", "a-brand-new-secret"},
                                                       {"confirm_password", "a-brand-new-secret"}});
  ASSERT_EQ(ok.Status(), 303) << BodyOf(ok);
  EXPECT_EQ(ok.Header().Get("Location"), "/admin/account?status=password-changed");
  EXPECT_EQ(flashOf(BodyOf(app.Get("/admin/account?status=password-changed"))),
            "Password changed. Your other sessions have ended; this one stays signed in.");
  EXPECT_FALSE(signedIn(elsewhere));
  EXPECT_TRUE(auth::ComparePassword(stored(admin).PasswordHash, "a-brand-new-secret"));
}

// A stolen session must not turn the form into a faster password oracle than the sign-in.
TEST(AdminAccountPasswordTest, GuessesShareTheSignInLimit) {
  // Built without the fixture, whose burst of 50 would let all ten guesses through; here the app's
  // default limit applies.
  AdminApp app;
  app.SignIn("root@example.com");
  int status = 0;
  // Stops at the first 429 and gives up after ten tries, so the test does not depend on the exact
  // size of the limit. The new password is valid and confirmed, which leaves the wrong current
  // password as the only fault in each try.
  for (int i = 0; i < 10 && status != 429; ++i) {
    status = app.Post("/admin/account", {{"current_password", "wrong-horse-battery"},
                                         {"new_password", "a-brand-new-secret"},
                                         {"confirm_password", "a-brand-new-secret"}})
                 .Status();
  }
  EXPECT_EQ(status, 429);
}

// Makes one change of each kind in a known order, then reads the log back and expects exactly one
// entry per change, made by the admin.
TEST_F(AdminAccountsTest, EveryChangeIsAuditedWithoutASecret) {
  ASSERT_EQ(
      app.Post("/admin/users", {{"email", "n@example.com"}, {"role", "editor"}, {"password", "twelve-chars"}}).Status(),
      303);
  ASSERT_EQ(app.Post(userPath(other, "password"), {{"password", "a-brand-new-secret"}}).Status(), 303);
  ASSERT_EQ(app.Post(userPath(other, "active"), {{"state", "deactivate"}}).Status(), 303);
  ASSERT_EQ(app.Post(userPath(other, "active"), {{"state", "reactivate"}}).Status(), 303);
  ASSERT_EQ(app.Post("/admin/account", {{"current_password", std::string(kPassword)},
                                        {"new_password", "my-own-new-secret"},
                                        {"confirm_password", "my-own-new-secret"}})
                .Status(),
            303);
  auto page = app.Store().AuditLogs.List(ctx, {.TargetType = "user"}, 100);
  ASSERT_TRUE(page);
  std::vector<std::string> actions;
  // Read from the back because the log lists the newest entry first; the actions then stand in the
  // order they were made.
  for (auto it = page->Entries.rbegin(); it != page->Entries.rend(); ++it) {
    // The filter is on the target type, so other events about a user can turn up as well; they are
    // skipped to keep the comparison exact.
    if (!it->Action.starts_with("user.")) continue;
    actions.push_back(it->Action);
    EXPECT_EQ(it->ActorUserID, admin.ID);
    // The three passwords set above, and the prefix of a bcrypt hash in case a summary carried the
    // hash instead.
    for (const char* secret : {"twelve-chars", "a-brand-new-secret", "my-own-new-secret", "$2b$"}) {
      EXPECT_EQ(it->Summary.find(secret), std::string::npos) << it->Summary;
    }
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"user.create", "user.password_reset", "user.deactivate",
                                               "user.reactivate", "user.password_change"}));
  // The audit page offers the new actions in its filter.
  const std::string audit = BodyOf(app.Get("/admin/audit?action=user.password_reset"));
  EXPECT_NE(audit.find(R"(<option value="user.password_reset" selected>)"), std::string::npos);
}

}  // namespace
}  // namespace tidewell::http
