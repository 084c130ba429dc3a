// Sign-in, sign-out, the session guard and the CSRF check of the admin tree.
#include "http/admin/access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "apikeys/service.h"
#include "auth/password.h"
#include "auth/session_state.h"
#include "base/timestamp.h"
#include "http/admin/auth_paths.h"
#include "http/admin/csrf.h"
#include "http/admin/pages.h"
#include "http/middleware/client_ip.h"
#include "http/openapi.h"
#include "http/router.h"
#include "releases/service.h"
#include "storage/local_store.h"
#include "support/cookie_jar.h"
#include "support/log_capture.h"
#include "support/readers.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_settings.h"
#include "support/web_fixture.h"
#include "web/multipart.h"
#include "web/router.h"

namespace tidewell::http {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;

const base::Context ctx = base::Context::Background();

using Browser = testing::CookieJar;

// The Set-Cookie line for name, or "".
std::string setCookie(const web::Response& w, std::string_view name) {
  // The "=" after the name keeps a cookie whose name merely starts with this one from matching.
  // The first matching line is returned.
  for (std::string_view line : w.Header().Values("Set-Cookie")) {
    if (line.starts_with(std::string(name) + "=")) return std::string(line);
  }
  return {};
}

// Builds a form with the token part first and the file part second, under the boundary XyZ that
// callers must name in the Content-Type. fileBytes counts the file alone, so a file of 1 << 20
// bytes gives a body somewhat over 1 MiB.
std::string multipartBody(const std::string& token, std::size_t fileBytes) {
  std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + token +
                     "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  body.append(fileBytes, 'z');
  body += "\r\n--XyZ--\r\n";
  return body;
}

// Fixes both cookie names, which the tests then use as literals. It throws on failure because it
// runs in a member initializer, and ASSERT_* works only in functions that return void.
config::Config loadConfig(const testing::TempDir& data) {
  auto cfg = testing::LoadSettings(
      {{"DATA_DIR", data.Path().string()}, {"SESSION_COOKIE_NAME", "tw_session"}, {"CSRF_COOKIE_NAME", "tw_csrf"}});
  if (!cfg) throw std::runtime_error(cfg.error().Message());
  return *cfg;
}

Renderer loadRenderer(const config::Config& cfg) {
  auto renderer = NewRenderer(cfg.TemplatesDir);
  if (!renderer) throw std::runtime_error(renderer.error().Message());
  return *renderer;
}

// The sign-in area over a migrated database and the real templates, mounted
// under /admin with stand-in pages behind the guard.
class AdminAuthTest : public ::testing::Test {
 protected:
  // The CSRF check is installed with Use for the whole tree, so it also covers /login and /echo,
  // which have no session guard. The body runs after all members are initialized, so the lambdas
  // can rely on access_.
  AdminAuthTest() {
    auto admin = std::make_shared<web::Router>();
    admin->Use([this](web::Handler next) { return access_.adminCSRF(std::move(next)); });
    admin->Get("/login", [this](web::Response& w, web::Request& r) { access_.adminLoginForm(w, r); });
    admin->Post("/login", [this](web::Response& w, web::Request& r) { access_.adminLogin(w, r); });
    admin->Handle("/echo", echo);
    // The session guard has to come first: the role check reads the session that the guard puts
    // into the request and answers 401 when there is none.
    const web::Router guarded =
        admin->With([this](web::Handler next) { return access_.requireAuthenticatedSession(std::move(next)); },
                    access_.requireRole(db::UserRole{db::UserRole::Admin}));
    guarded.Get("/", echo);
    guarded.Get("/projects", echo);
    guarded.Post("/upload", echo);
    guarded.Post("/logout", [this](web::Response& w, web::Request& r) { access_.adminLogout(w, r); });
    root_.Mount("/admin", admin);
  }

  // A stand-in page: who is signed in, the token its forms would carry, and any uploaded file.
  static void echo(web::Response& w, web::Request& r) {
    // "-" stands for no session in the request, as on /echo, which lies outside the guard.
    const auto user = currentUser(r);
    std::string text = "user=" + (user ? user->Email : "-");
    // The form is there only if something parsed the body earlier. Here that is the CSRF check,
    // which leaves the body unread when the token comes in the header, so no file is reported
    // then.
    if (const web::MultipartForm* form = r.Multipart(); form != nullptr && form->File("file") != nullptr) {
      const web::MultipartFile* file = form->File("file");
      text += " file=" + std::to_string(file->Size) + " spooled=" + (file->SpoolPath().empty() ? "no" : "yes");
      // The file is looked for while the handler runs, since it is removed along with the request.
      if (!file->SpoolPath().empty() && std::filesystem::exists(file->SpoolPath())) text += " exists";
    }
    w.Write(text);
  }

  // Sends one request through the whole tree and keeps the jar up to date: its cookies go out with
  // the request, and the Set-Cookie lines of the response go back in. The request is a local, so
  // it and its spooled files are gone when this returns.
  web::Response Do(Browser& b, std::string_view method, std::string_view target, std::string body = {},
                   std::string contentType = "application/x-www-form-urlencoded", web::Headers extra = {}) {
    web::Request r = testing::MakeRequest(method, target);
    r.RemoteAddr = "192.0.2.10:5000";
    r.SpoolDir = spool_.Path().string();
    // This replaces the whole header set, so Cookie and Content-Type must be set after it.
    r.Header = std::move(extra);
    if (!b.cookies.empty()) r.Header.Set("Cookie", b.Header());
    if (!body.empty()) r.Header.Set("Content-Type", contentType);
    // The size must be read before the next statement moves the body away.
    r.ContentLength = static_cast<std::int64_t>(body.size());
    r.SetBody(std::make_unique<testing::StringReader>(std::move(body)));
    web::Response w;
    root_(w, r);
    b.Take(w);
    return w;
  }

  // Throws on failure so that callers can use the returned user without a check. The role defaults
  // to admin, which the guard demands.
  db::User addUser(std::string email, std::string_view password, const char* role = db::UserRole::Admin) {
    auto user = db_.Store().Users.Create(ctx, {std::move(email), *auth::HashPassword(password, 4), {role}, true});
    if (!user) throw std::runtime_error(user.error().Message());
    return *user;
  }

  // Opens the sign-in page for its CSRF cookie, then posts the form.
  web::Response signIn(Browser& b, std::string_view email, std::string_view password, std::string_view next = "") {
    // Without this request a new jar would have no token to post, and the CSRF check would answer
    // 403. The form values are inserted as they are, so a caller must pass next already
    // percent-encoded if it holds characters such as & or %.
    Do(b, "GET", "/admin/login");
    return Do(b, "POST", "/admin/login",
              "email=" + std::string(email) + "&password=" + std::string(password) + "&next=" + std::string(next) +
                  "&csrf_token=" + b.cookies["tw_csrf"]);
  }

  // Counts the entries directly in the spool directory, which Do gives to each request.
  std::size_t spoolFiles() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(spool_.Path())) ++n;
    return n;
  }

  // Members are constructed in this order, and it matters: cfg_ needs data_, renderer_ needs cfg_,
  // and access_ holds references to cfg_, pages_, auth_ and the store. Destruction runs the other
  // way, so nothing referred to goes before access_.
  testing::TempDir data_;
  testing::TempDir spool_;
  testing::TestDatabase db_;
  testing::LogCapture log_;
  // The clock stands still unless a test advances it. That makes Max-Age after a sign-in exactly
  // 86400 and lets a step of 24h land on the expiry itself.
  std::shared_ptr<base::FixedClock> clock_ =
      std::make_shared<base::FixedClock>(std::chrono::floor<std::chrono::seconds>(base::SystemClock().Now()));
  config::Config cfg_ = loadConfig(data_);
  const Renderer renderer_ = loadRenderer(cfg_);
  const auth::Service auth_ = auth::NewService(cfg_, &log_.Logger(), db_.Store(), {clock_, nullptr, 4});
  const AdminPages pages_{.config = cfg_, .logger = log_.Logger(), .renderer = renderer_};
  const AdminAccess access_{.config = cfg_, .pages = pages_, .store = db_.Store(), .auth = auth_};
  web::Router root_;
};

// Each row is one request with its own jar, so no cookie carries over between rows. The rows pin
// 32 characters as the shortest usable cookie, and a non-blank header as the sole token
// considered: a wrong header fails even beside a right field.
TEST_F(AdminAuthTest, CSRFCheck) {
  const std::string token32(32, 't');
  const std::string token31(31, 't');
  const struct {
    const char* name;
    const char* method;
    std::string cookie;  // the CSRF cookie sent, if any
    std::string header;  // X-CSRF-Token
    std::string field;   // csrf_token in the body
    int status;
    bool newCookie;
  } cases[] = {
      {"first post without cookies", "POST", "", "", "", 403, true},
      {"31-character cookie is replaced", "GET", token31, "", "", 200, true},
      {"31-character cookie cannot be submitted", "POST", token31, "", token31, 403, true},
      {"32-character cookie is kept", "POST", token32, "", token32, 200, false},
      {"wrong field", "POST", token32, "", std::string(32, 'u'), 403, false},
      {"longer field", "POST", token32, "", token32 + "t", 403, false},
      {"header wins over the field", "POST", token32, token32, "wrong", 200, false},
      {"wrong header is not saved by the field", "POST", token32, std::string(32, 'u'), token32, 403, false},
      {"blank header counts as absent", "POST", token32, "   ", token32, 200, false},
      {"HEAD passes", "HEAD", token32, "", "", 200, false},
      {"OPTIONS passes", "OPTIONS", token32, "", "", 200, false},
      {"DELETE needs a token", "DELETE", token32, "", "", 403, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Browser b;
    if (!c.cookie.empty()) b.cookies["tw_csrf"] = c.cookie;
    web::Headers extra;
    if (!c.header.empty()) extra.Set("X-CSRF-Token", c.header);
    // An empty field sends no body at all, and Do then leaves out the Content-Type too.
    const web::Response w = Do(b, c.method, "/admin/echo", c.field.empty() ? "" : "csrf_token=" + c.field,
                               "application/x-www-form-urlencoded", std::move(extra));
    EXPECT_EQ(w.Status(), c.status);
    if (c.status == 403) {
      EXPECT_EQ(BodyOf(w), "csrf validation failed\n");
    }
    // A cookie is issued whenever the browser sent none that is usable, even on a refused request.
    // The very first POST gets 403 together with a cookie that a later form can use.
    const std::string line = setCookie(w, "tw_csrf");
    EXPECT_EQ(!line.empty(), c.newCookie) << line;
    if (c.newCookie) {
      // regex_match must cover the whole line, so an added or missing attribute fails the test.
      // There is no Expires or Max-Age, which leaves the cookie to last as long as the browser
      // session.
      EXPECT_TRUE(
          std::regex_match(line, std::regex("tw_csrf=[A-Za-z0-9_-]{43}; Path=/admin; HttpOnly; SameSite=Strict")))
          << line;
    }
  }
}

// The request carries no cookie, so the form's token has to come from the cookie issued during
// that same request. Otherwise a visitor's first sign-in would post an empty token and be refused.
TEST_F(AdminAuthTest, PageRenderedWithAFreshCookieEmbedsItsToken) {
  Browser b;
  const web::Response w = Do(b, "GET", "/admin/login");
  ASSERT_EQ(w.Status(), 200);
  const std::string token = b.cookies["tw_csrf"];
  ASSERT_EQ(token.size(), 43u);
  EXPECT_NE(BodyOf(w).find("name=\"csrf_token\" value=\"" + token + "\""), std::string::npos) << BodyOf(w);
  // The same token is accepted by the next post.
  EXPECT_EQ(Do(b, "POST", "/admin/echo", "csrf_token=" + token).Status(), 200);
}

TEST_F(AdminAuthTest, MultipartBodyLimitDependsOnALiveSession) {
  addUser("ops@example.com", "pw");
  Browser anonymous;
  Do(anonymous, "GET", "/admin/login");
  const std::string token = anonymous.cookies["tw_csrf"];
  const std::string multipart = "multipart/form-data; boundary=XyZ";

  // Even a file of 1000 bytes is spooled to disk, and it is still there when the handler looks.
  const web::Response small = Do(anonymous, "POST", "/admin/echo", multipartBody(token, 1000), multipart);
  EXPECT_EQ(small.Status(), 200);
  EXPECT_EQ(BodyOf(small), "user=- file=1000 spooled=yes exists");
  // The file alone fills the 1 MiB limit, so the part headers and boundaries push the body over
  // it. The token is right and comes first in the body, yet the request is refused as a CSRF
  // failure.
  const web::Response large = Do(anonymous, "POST", "/admin/echo", multipartBody(token, 1 << 20), multipart);
  EXPECT_EQ(large.Status(), 403);
  EXPECT_EQ(BodyOf(large), "csrf validation failed\n");
  // A session cookie that names no live session does not lift the limit.
  anonymous.cookies["tw_session"] = "made-up";
  // Sending a session cookie is not enough: the larger limit applies only after the session has
  // been looked up and found live.
  EXPECT_EQ(Do(anonymous, "POST", "/admin/echo", multipartBody(token, 1 << 20), multipart).Status(), 403);

  // The header token leaves the body to the handler.
  web::Headers header;
  header.Set("X-CSRF-Token", token);
  // With the token in the header the check does not parse the body, so 2 MiB pass without a
  // session, the empty token field does not matter and echo sees no form.
  EXPECT_EQ(BodyOf(Do(anonymous, "POST", "/admin/echo", multipartBody("", 2 << 20), multipart, header)), "user=-");

  Browser b;
  ASSERT_EQ(signIn(b, "ops@example.com", "pw").Status(), 303);
  // The file has 1048576 + 10 = 1048586 bytes, more than an anonymous request may send, so the 200
  // shows that the live session raised the limit.
  const web::Response upload =
      Do(b, "POST", "/admin/upload", multipartBody(b.cookies["tw_csrf"], (1 << 20) + 10), multipart);
  EXPECT_EQ(upload.Status(), 200);
  EXPECT_EQ(BodyOf(upload), "user=ops@example.com file=1048586 spooled=yes exists");
}

// The handler reports that the file exists, while the count after Do has returned is 0: destroying
// the request removes the spooled file, with no cleanup by the handler.
TEST_F(AdminAuthTest, SpooledUploadFilesGoWithTheRequest) {
  addUser("ops@example.com", "pw");
  Browser b;
  ASSERT_EQ(signIn(b, "ops@example.com", "pw").Status(), 303);
  // 16 MiB and one byte, 16777217 in all.
  const std::size_t size = (16 << 20) + 1;
  const web::Response w =
      Do(b, "POST", "/admin/upload", multipartBody(b.cookies["tw_csrf"], size), "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(BodyOf(w), "user=ops@example.com file=" + std::to_string(size) + " spooled=yes exists");
  EXPECT_EQ(spoolFiles(), 0u);
}

// A refused value becomes "/admin". The path is cleaned before it is judged: "/./\evil.com" turns
// into "/\evil.com", which a browser reads as "//evil.com", another host, so it is refused.
// "/.//evil.com" turns into "/evil.com", a path on this site, and is kept in that form.
TEST(SafeNextPath, KeepsOnlyPathsOnThisSite) {
  const struct {
    std::string raw;
    const char* want;
  } cases[] = {
      {"/admin/tags?status=deleted", "/admin/tags?status=deleted"},
      {"  /admin/projects  ", "/admin/projects"},
      {"/", "/"},
      {"", "/admin"},
      {"//elsewhere", "/admin"},
      {"/\\elsewhere", "/admin"},
      {"https://elsewhere/", "/admin"},
      {"admin", "/admin"},
      {"/admin\r\nSet-Cookie: x=1", "/admin"},
      {"/admin\x7f", "/admin"},
      {"/admin\xc2\x85", "/admin"},  // U+0085, a C1 control
      {"/ünïcode", "/ünïcode"},
      // Judged as the redirect sends it, once cleaned; a backslash is a slash to browsers.
      {"/./\\evil.com", "/admin"},
      {"/a/../\\evil.com", "/admin"},
      {"/.//evil.com", "/evil.com"},
      {"/admin/x\\y", "/admin"},
      {"/admin/projects?q=a\\b", "/admin"},
      {"/admin/../admin", "/admin"},
      {"/admin/./tags/?status=deleted", "/admin/tags/?status=deleted"},
      {"/admin/a%zz/../b", "/admin/a%zz/../b"},  // not a reference the redirect cleans: sent as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(safeNextPath(c.raw), c.want);
  }
}

// "/admin" is where sign-in leads by default, so it is left out of the query, and a refused path
// falls back to the same short form. Encoding & as %26 keeps the rest of the path from being read
// as another parameter.
TEST(LoginRedirectPath, CarriesTheNextPath) {
  EXPECT_EQ(loginRedirectPath("/admin"), "/admin/login");
  EXPECT_EQ(loginRedirectPath("//evil"), "/admin/login");
  EXPECT_EQ(loginRedirectPath("/admin/projects?status=created"),
            "/admin/login?next=%2Fadmin%2Fprojects%3Fstatus%3Dcreated");
  EXPECT_EQ(loginRedirectPath("/admin/a b&c"), "/admin/login?next=%2Fadmin%2Fa+b%26c");
}

// The port is cut off only where the address has the host:port form. "2001:db8::2" has colons but
// no brackets, so it is returned whole, whereas "[2001:db8::1]:443" loses both brackets and port.
TEST(ClientIP, IsTheHostOfTheRemoteAddress) {
  const struct {
    const char* remote;
    const char* want;
  } cases[] = {
      {"192.0.2.1:5000", "192.0.2.1"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"203.0.113.7", "203.0.113.7"},
      {"2001:db8::2", "2001:db8::2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    web::Request r;
    r.RemoteAddr = c.remote;
    EXPECT_EQ(clientIP(r), c.want) << c.remote;
  }
}

TEST_F(AdminAuthTest, GuardRedirectsWithoutALiveSession) {
  addUser("ops@example.com", "pw");
  Browser none;
  web::Response w = Do(none, "GET", "/admin/projects?status=created");
  EXPECT_EQ(w.Status(), 303);
  EXPECT_EQ(w.Header().Get("Location"), "/admin/login?next=%2Fadmin%2Fprojects%3Fstatus%3Dcreated");
  // The browser sent no session cookie, so there is none to delete and no such line in the
  // response.
  EXPECT_EQ(setCookie(w, "tw_session"), "");

  Browser b;
  ASSERT_EQ(signIn(b, "ops@example.com", "pw").Status(), 303);
  ASSERT_EQ(BodyOf(Do(b, "GET", "/admin/projects")), "user=ops@example.com");
  // Sessions last 86400 seconds, so the clock now stands exactly at the expiry. The session
  // already counts as dead at that instant, not just after it.
  clock_->Advance(24h);  // the expiry second
  for (const auto& [target, location] :
       {std::pair{"/admin/projects", "/admin/login?next=%2Fadmin%2Fprojects"}, std::pair{"/admin", "/admin/login"}}) {
    SCOPED_TRACE(target);
    // Each target needs its own copy of the jar: the first response deletes the session cookie,
    // and a shared jar would send none the second time.
    Browser expired = b;
    w = Do(expired, "GET", target);
    EXPECT_EQ(w.Status(), 303);
    EXPECT_EQ(w.Header().Get("Location"), location);
    EXPECT_EQ(setCookie(w, "tw_session"),
              "tw_session=; Path=/admin; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; SameSite=Lax");
  }
}

// An editor can sign in, since the credentials are right; it is the role check behind the session
// guard that refuses each page. The refusal is 403 and not a redirect, because signing in again
// would not change the role.
TEST_F(AdminAuthTest, GuardAdmitsOnlyAdmins) {
  addUser("editor@example.com", "pw", db::UserRole::Editor);
  Browser b;
  ASSERT_EQ(signIn(b, "editor@example.com", "pw").Status(), 303);
  for (const auto& [method, target] :
       {std::pair{"GET", "/admin"}, std::pair{"GET", "/admin/projects"}, std::pair{"POST", "/admin/logout"}}) {
    SCOPED_TRACE(target);
    // The valid token gets the POST past the CSRF check, which also answers 403. The body
    // "forbidden" tells the two refusals apart.
    const web::Response w = Do(b, method, target, "csrf_token=" + b.cookies["tw_csrf"]);
    EXPECT_EQ(w.Status(), 403);
    EXPECT_EQ(BodyOf(w), "forbidden\n");
  }

  // The role check alone, without the session guard in front.
  web::Request r = testing::MakeRequest("GET", "/x");
  web::Response w;
  // requireRole returns a middleware, which is wrapped round an empty handler and called at once.
  // The request holds no session, so the answer is 401 and not 403.
  access_.requireRole(db::UserRole{db::UserRole::Admin})([](web::Response&, web::Request&) {})(w, r);
  EXPECT_EQ(w.Status(), 401);
  EXPECT_EQ(BodyOf(w), "authentication required\n");
}

TEST_F(AdminAuthTest, SessionLookupFailureIs500) {
  Browser b;
  b.cookies["tw_session"] = "some-token";
  // Long enough to be usable, so the CSRF check neither replaces it nor gets in the way of the
  // lookup under test.
  b.cookies["tw_csrf"] = std::string(43, 'c');
  // Every later query fails. A failed lookup must not be taken for a dead session, which would
  // redirect or show the form instead of reporting the error.
  db_.Store().Close();
  for (const char* target : {"/admin/projects", "/admin/login"}) {
    SCOPED_TRACE(target);
    const web::Response w = Do(b, "GET", target);
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(BodyOf(w), "session lookup failed\n");
  }
  Browser anonymous;
  // Without a session cookie there is no session to look up. The page fails at its next query,
  // whether an active admin exists, and that one has a message of its own.
  anonymous.cookies["tw_csrf"] = std::string(43, 'c');
  EXPECT_EQ(BodyOf(Do(anonymous, "GET", "/admin/login")), "admin status lookup failed\n");
}

TEST_F(AdminAuthTest, LoginPage) {
  Browser b;
  // The database has no users yet, so the page shows the setup hint. The next path names another
  // host and is replaced by "/admin" before it reaches the form.
  web::Response w = Do(b, "GET", "/admin/login?next=//elsewhere");
  EXPECT_EQ(w.Status(), 200);
  std::string body = BodyOf(w);
  EXPECT_NE(body.find("name=\"next\" value=\"/admin\""), std::string::npos) << body;
  EXPECT_NE(body.find("No active admin user exists yet."), std::string::npos);
  EXPECT_NE(body.find("action=\"/admin/login\""), std::string::npos);
  EXPECT_NE(body.find("autocomplete=\"current-password\""), std::string::npos);

  // One active admin is enough for the hint to disappear. The next value arrives percent-encoded
  // and is decoded once for the hidden field.
  addUser("ops@example.com", "pw");
  body = BodyOf(Do(b, "GET", "/admin/login?next=%2Fadmin%2Ftags%3Fstatus%3Ddeleted"));
  EXPECT_EQ(body.find("No active admin user exists yet."), std::string::npos);
  EXPECT_NE(body.find("name=\"next\" value=\"/admin/tags?status=deleted\""), std::string::npos) << body;

  // A dead session cookie is deleted and the form shown.
  b.cookies["tw_session"] = "stale";
  w = Do(b, "GET", "/admin/login");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_NE(setCookie(w, "tw_session").find("Max-Age=0"), std::string::npos);

  // Signed in: straight on to next, whatever the role.
  ASSERT_EQ(signIn(b, "ops@example.com", "pw").Status(), 303);
  w = Do(b, "GET", "/admin/login?next=/admin/tags");
  EXPECT_EQ(w.Status(), 303);
  EXPECT_EQ(w.Header().Get("Location"), "/admin/tags");
}

// Where a browser is sent after signing in, and when it opens the sign-in
// page while signed in: never to another host.
TEST_F(AdminAuthTest, NextNeverLeavesTheSite) {
  // Each value goes through both redirects, after signing in and on opening the sign-in page with
  // a live session, and they must agree. For example "%2Fa%2F..%2F%5Cevil.com" decodes to
  // "/a/../\evil.com", is cleaned to "/\evil.com" and falls back to "/admin".
  addUser("ops@example.com", "pw");
  const struct {
    const char* next;  // form-encoded, as a browser sends it
    const char* location;
  } cases[] = {
      {"%2F%2Fevil.com", "/admin"},
      {"%2F%5Cevil.com", "/admin"},
      {"%2F.%2F%5Cevil.com", "/admin"},
      {"%2Fa%2F..%2F%5Cevil.com", "/admin"},
      {"%2F%255Cevil.com", "/%5Cevil.com"},  // once decoded, the path /%5Cevil.com: a name on this site
      {"%2F.%2F%2Fevil.com", "/evil.com"},
      {"https%3A%2F%2Fevil.com%2F", "/admin"},
      {"%2Fadmin%2Fprojects", "/admin/projects"},
      {"%2Fadmin%2F..%2Fadmin", "/admin"},
      {"%2Fadmin%2Ftags%3Fstatus%3Ddeleted", "/admin/tags?status=deleted"},
  };
  // The jar is shared, so from the second row on signIn starts with a live session. Its GET is
  // then merely redirected, and the POST uses the CSRF cookie left by the previous sign-in.
  Browser b;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    const web::Response signedIn = signIn(b, "ops@example.com", "pw", c.next);
    EXPECT_EQ(signedIn.Status(), 303);
    EXPECT_EQ(signedIn.Header().Get("Location"), c.location);
    const web::Response again = Do(b, "GET", std::string("/admin/login?next=") + c.next);
    EXPECT_EQ(again.Status(), 303);
    EXPECT_EQ(again.Header().Get("Location"), c.location);
  }
}

// The page comes back with the email and next path filled in, so that a second attempt still leads
// to the page first asked for. The spaces around the email are gone in the form, and no session
// cookie is set.
TEST_F(AdminAuthTest, WrongCredentialsShowThePageAgain) {
  addUser("ops@example.com", "pw");
  Browser b;
  const web::Response w = signIn(b, " ops@example.com ", "wrong", "/admin/tags");
  EXPECT_EQ(w.Status(), 401);
  const std::string body = BodyOf(w);
  EXPECT_NE(body.find("Invalid email or password."), std::string::npos) << body;
  EXPECT_NE(body.find("value=\"ops@example.com\""), std::string::npos);
  EXPECT_NE(body.find("name=\"next\" value=\"/admin/tags\""), std::string::npos);
  EXPECT_EQ(setCookie(w, "tw_session"), "");
}

TEST_F(AdminAuthTest, UnreadableLoginFormIs400) {
  Browser b;
  Do(b, "GET", "/admin/login");
  web::Headers header;
  // The body has no token field, so without this header the CSRF check would answer 403 before the
  // handler could find that "%zz" is no valid escape.
  header.Set("X-CSRF-Token", b.cookies["tw_csrf"]);
  const web::Response w = Do(b, "POST", "/admin/login", "email=%zz", "application/x-www-form-urlencoded", header);
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(BodyOf(w), "invalid login form\n");
}

TEST_F(AdminAuthTest, SignInSetsBothCookiesAndSignOutDeletesThem) {
  const db::User user = addUser("ops@example.com", "pw");
  Browser b;
  // The address differs in case from the stored one and still finds the user.
  web::Response w = signIn(b, "OPS@example.com", "pw", "/admin/projects?status=created");
  ASSERT_EQ(w.Status(), 303) << BodyOf(w);
  EXPECT_EQ(w.Header().Get("Location"), "/admin/projects?status=created");
  EXPECT_TRUE(std::regex_match(setCookie(w, "tw_session"),
                               std::regex("tw_session=[A-Za-z0-9_-]{43}; Path=/admin; Expires=[^;]+ GMT; "
                                          "Max-Age=86400; HttpOnly; SameSite=Lax")))
      << setCookie(w, "tw_session");
  const std::string csrfLine = setCookie(w, "tw_csrf");
  ASSERT_FALSE(csrfLine.empty());
  // b now holds the new token; the one the form carried was replaced.
  auto session = db_.Store().Sessions.GetActiveWithUserByTokenHash(ctx, auth::hashSessionToken(b.cookies["tw_session"]),
                                                                   clock_->Now());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->User.ID, user.ID);
  EXPECT_EQ(session->Session.IPAddress, "192.0.2.10");

  // Copied because signing out empties the jar. The copy serves to show at the end that the
  // session itself has ended, not just its cookie.
  const std::string token = b.cookies["tw_session"];
  // The token has to be the one set at sign-in, read from the jar now; the token of the sign-in
  // form no longer matches the cookie.
  w = Do(b, "POST", "/admin/logout", "csrf_token=" + b.cookies["tw_csrf"]);
  EXPECT_EQ(w.Status(), 303);
  EXPECT_EQ(w.Header().Get("Location"), "/admin/login");
  EXPECT_NE(setCookie(w, "tw_session").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(setCookie(w, "tw_csrf"),
            "tw_csrf=; Path=/admin; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; SameSite=Strict");
  EXPECT_TRUE(b.cookies.empty());
  EXPECT_FALSE(auth_.HasLiveSession(ctx, token));
}

// After a sign-in the token known before it is worthless: a form opened earlier still carries the
// old one, which differs from the new cookie and gets 403.
TEST_F(AdminAuthTest, SignInReplacesTheCSRFToken) {
  addUser("ops@example.com", "pw");
  Browser b;
  Do(b, "GET", "/admin/login");
  const std::string before = b.cookies["tw_csrf"];
  ASSERT_EQ(signIn(b, "ops@example.com", "pw").Status(), 303);
  EXPECT_NE(b.cookies["tw_csrf"], before);
  EXPECT_EQ(b.cookies["tw_csrf"].size(), 43u);
}

TEST_F(AdminAuthTest, BasePageData) {
  // Changed after pages_ was built and still seen, because pages_ refers to cfg_ and does not copy
  // it. Both trailing slashes are removed, not just one.
  cfg_.BaseURL = "https://updates.example.com//";
  web::Request r = testing::MakeRequest("GET", "/admin");
  r.Header.Set("Cookie", "tw_csrf=" + std::string(40, 'k'));
  PageData page = pages_.basePageData(r, "T", "E", "H", "D");
  EXPECT_EQ(page.BaseURL, "https://updates.example.com");
  EXPECT_EQ(page.CSRFToken, std::string(40, 'k'));
  EXPECT_FALSE(page.CurrentUser);
  EXPECT_EQ(page.Title + page.Eyebrow + page.Heading + page.Description, "TEHD");

  // A cookie too short to be usable gives an empty token in the page data; the 40 characters above
  // are passed on.
  r.Header.Set("Cookie", "tw_csrf=short");
  EXPECT_EQ(pages_.basePageData(r, "", "", "", "").CSRFToken, "");
  db::User user;
  user.ID = 7;
  user.Email = "a@b";
  // Puts a session into the request directly, as the session guard would, so that the user can be
  // read back without a database.
  auth::NewContext(r, auth::SessionState{user, db::Session{}});
  page = pages_.basePageData(r, "", "", "", "");
  ASSERT_TRUE(page.CurrentUser);
  EXPECT_EQ(page.CurrentUser->Email, "a@b");
  EXPECT_EQ(currentUserID(r), 7);
}

// The session cookie as the auth service describes it, written as the admin tree sends it.
TEST(SessionCookie, IsSentOnTheAdminPathHttpOnlyAndLax) {
  const auto at = [](std::string_view text) { return *base::parseTimestamp(text); };
  config::Config cfg;
  cfg.SessionCookieName = "tw_session";
  cfg.SecureCookies = true;
  const auto clock = std::make_shared<base::FixedClock>(at("2030-01-01T12:00:00Z"));
  const auth::Service svc = auth::NewService(cfg, nullptr, db::Store{}, {.Clock = clock});
  // 14:00:00.900 less 12:00:00 is 7200.9 seconds. Max-Age is cut to whole seconds, 7200, and
  // Expires drops its fraction likewise.
  EXPECT_EQ(web::FormatCookie(sessionCookie(svc.SessionCookie("tok", at("2030-01-01T14:00:00Z") + 900ms))),
            "tw_session=tok; Path=/admin; Expires=Tue, 01 Jan 2030 14:00:00 GMT; Max-Age=7200; HttpOnly; Secure; "
            "SameSite=Lax");
  // Less than a second left: Expires alone.
  EXPECT_EQ(web::FormatCookie(sessionCookie(svc.SessionCookie("tok", at("2030-01-01T12:00:00Z") + 999ms))),
            "tw_session=tok; Path=/admin; Expires=Tue, 01 Jan 2030 12:00:00 GMT; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(web::FormatCookie(sessionCookie(svc.ClearSessionCookie())),
            "tw_session=; Path=/admin; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; Secure; "
            "SameSite=Lax");
  // Secure follows the setting, for the deleting cookie as well as for the one that is set.
  cfg.SecureCookies = false;
  const auth::Service plain = auth::NewService(cfg, nullptr, db::Store{}, {.Clock = clock});
  EXPECT_EQ(web::FormatCookie(sessionCookie(plain.ClearSessionCookie())).find("Secure"), std::string::npos);
}

// The comparison is exact, in case and in spaces, and whatever is not on the list needs a token.
// An unknown method such as "BREW" or the empty string is therefore checked, not let through.
TEST(RequiresCSRFProtection, ExemptsOnlyTheExactSafeMethods) {
  for (const char* safe : {"GET", "HEAD", "TRACE", "OPTIONS"}) EXPECT_FALSE(requiresCSRFProtection(safe)) << safe;
  for (const char* unsafe : {"POST", "PUT", "PATCH", "DELETE", "get", "Head", "GET ", "", "BREW"}) {
    EXPECT_TRUE(requiresCSRFProtection(unsafe)) << unsafe;
  }
}

// The extra 1 << 20 bytes come on top of the configured size. A negative sum is raised to 0:
// -2097152 + 1048576 would be -1048576.
TEST(MaxUploadRequestLimit, AddsOneMebibyte) {
  EXPECT_EQ(maxUploadRequestLimit(0), 1 << 20);
  EXPECT_EQ(maxUploadRequestLimit(100), (1 << 20) + 100);
  EXPECT_EQ(maxUploadRequestLimit(-(2 << 20)), 0);
}

// Through the real route table and request log: no secret reaches a log line.
TEST(AdminAuthRoutes, SignInAndOutLogNoSecrets) {
  testing::TempDir data;
  testing::TestDatabase db;
  // Debug lines are captured too, so a secret logged only at that level is also found.
  testing::LogCapture log(base::LogLevel::Debug);
  // No cookie names are given here, so the defaults tidewell_session and tidewell_csrf apply in
  // this test.
  auto cfg = testing::LoadSettings({{"DATA_DIR", data.Path().string()}});
  ASSERT_TRUE(cfg);
  const std::string password = "correct-horse-battery";
  ASSERT_TRUE(db.Store().Users.Create(ctx, {"ops@example.com", *auth::HashPassword(password, 4), {"admin"}, true}));
  auto renderer = NewRenderer(cfg->TemplatesDir);
  ASSERT_TRUE(renderer);
  const base::SystemClock clock;
  const web::Handler router = NewRouter(
      log.Logger(), *renderer, db.Store(), auth::NewService(*cfg, &log.Logger(), db.Store(), {nullptr, nullptr, 4}),
      apikeys::NewService(db.Store()),
      releases::NewService(db.Store(), std::make_shared<storage::LocalStore>(*storage::NewLocal(cfg->ArtifactsDir))),
      *cfg, *encodeOpenAPIDocument(), std::make_shared<analytics::DownloadCounter>(clock));

  Browser b;
  std::vector<std::string> secrets = {password};
  auto send = [&](std::string_view method, std::string_view target, std::string body) {
    web::Request r = testing::MakeRequest(method, target);
    r.RemoteAddr = "192.0.2.10:5000";
    if (!b.cookies.empty()) r.Header.Set("Cookie", b.Header());
    r.Header.Set("Content-Type", "application/x-www-form-urlencoded");
    r.ContentLength = static_cast<std::int64_t>(body.size());
    r.SetBody(std::make_unique<testing::StringReader>(std::move(body)));
    web::Response w;
    router(w, r);
    b.Take(w);
    // Recorded after each response, because tokens get replaced at sign-in and deleted at
    // sign-out; the jar at the end would no longer hold them. Repeated values do no harm.
    for (const auto& [name, value] : b.cookies) secrets.push_back(value);
    return w;
  };
  EXPECT_EQ(send("GET", "/admin/login", "").Status(), 200);
  // A failed sign-in is included since its request and log lines take a different path from a
  // successful one.
  EXPECT_EQ(
      send("POST", "/admin/login", "email=ops@example.com&password=wrong&csrf_token=" + b.cookies["tidewell_csrf"])
          .Status(),
      401);
  const web::Response in =
      send("POST", "/admin/login",
           "email=ops@example.com&password=" + password + "&csrf_token=" + b.cookies["tidewell_csrf"]);
  EXPECT_EQ(in.Status(), 303);
  ASSERT_EQ(b.cookies.count("tidewell_session"), 1u);
  EXPECT_EQ(send("POST", "/admin/logout", "csrf_token=" + b.cookies["tidewell_csrf"]).Status(), 303);

  const std::string text = log.Text();
  // Proves that the requests were logged at all; with an empty log the search for secrets below
  // would pass without testing anything.
  EXPECT_NE(text.find("path=/admin/logout status=303"), std::string::npos) << text;
  // An empty string is found in any text, so a cookie recorded without a value would make this
  // fail.
  for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace tidewell::http
