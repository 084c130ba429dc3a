// Every 500 of the HTTP interface leaves one error record naming the request
// and the cause, and no secret.
#include "http/server_error.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "apikeys/service.h"
#include "base/context.h"
#include "http/middleware/global.h"
#include "support/admin_app.h"
#include "support/log_capture.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;

const base::Context ctx = base::Context::Background();

// AdminApp's sign-in password.
constexpr std::string_view kPassword = "correct-horse-battery";

// Returns whole lines, so the size of the result is the number of matching log records, and a
// failing check can print the record itself. Empty when nothing matches.
std::vector<std::string> linesWith(const std::string& text, std::string_view needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

// Hands back the raw key, which the API cases send as their bearer token and then search for in
// the log. A failure throws because the fatal gtest assertions need a function returning void.
std::string downloadKey(const AdminApp& app) {
  apikeys::CreateParams params;
  params.Name = "client";
  params.ScopeMode = {db::ScopeMode::AllProjects};
  params.CanDownload = true;
  auto created = apikeys::NewService(app.Store()).Create(ctx, params, {});
  if (!created) throw std::runtime_error(created.error().Message());
  return created->RawKey;
}

// Each case sets up a working, signed-in app, breaks its database in one way, sends a single
// request and then checks the answer and the whole log.
TEST(ServerErrors, EveryFailingDependencyIsLoggedOnceWithTheRequestAndTheCause) {
  // Writes fail as on a full disk; statements on the closed handle fail at once.
  constexpr std::string_view kReadOnly = "PRAGMA query_only = ON";
  constexpr std::string_view kClosed = "";
  enum class Answer { Text, JSON };
  struct Case {
    std::string_view label;
    std::string_view breakWith;  // SQL, or kClosed
    std::string_view method, target;
    std::string fields;  // URL-encoded, after the CSRF token
    Answer answer;
    std::string_view message;
    std::string_view cause;
  };
  // A cause ending in a colon and a space pins only the step that failed and leaves the database's
  // own wording open; the others pin the database's message.
  const Case cases[] = {
      {"sign-in on a full disk", kReadOnly, "POST", "/admin/login",
       "email=ops%40example.com&password=" + std::string(kPassword), Answer::Text, "login failed",
       "create authenticated session: "},
      {"session guard on a full disk", kReadOnly, "GET", "/admin/projects", "", Answer::Text, "session lookup failed",
       "touch active session: "},
      {"sign-in page on a closed database", kClosed, "GET", "/admin/login", "", Answer::Text, "session lookup failed",
       "database is closed"},
      {"tag creation without its table", "DROP TABLE tags", "POST", "/admin/tags", "name=Beta", Answer::Text,
       "tag creation failed", "no such table: tags"},
      {"project archive without its table", "DROP TABLE projects", "POST", "/admin/projects/1/archive", "state=archive",
       Answer::Text, "project archive failed", "no such table: projects"},
      {"tag page without project links", "DROP TABLE project_tags", "GET", "/admin/tags/1", "", Answer::Text,
       "tag page failed", "no such table: project_tags"},
      {"api key check on a full disk", kReadOnly, "GET", "/api/v1/projects", "", Answer::JSON, "api key lookup failed",
       "touch api key last_used_at: "},
      {"api project list without projects", "DROP TABLE projects", "GET", "/api/v1/projects", "", Answer::JSON,
       "project listing failed", "no such table: projects"},
      {"api release without its table", "DROP TABLE releases", "GET", "/api/v1/releases/1", "", Answer::JSON,
       "release lookup failed", "no such table: releases"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    // A new app for each case, since a dropped table or a closed handle would spoil the next one.
    // The log starts anew with it, so the count of error records below covers this case alone,
    // set-up included.
    AdminApp app;
    app.SignIn();
    // The tag page case expects to fail at project_tags, so the tag it asks for has to be there
    // first.
    ASSERT_TRUE(app.Store().Tags.Create(ctx, {"Stable", "stable", ""}));
    // Creating a key writes to the database, so it has to come before the break, like the sign-in
    // and the tag.
    const std::string key = downloadKey(app);
    if (c.breakWith == kClosed) {
      app.Store().Close();
    } else {
      ASSERT_TRUE(app.Store().DB->ExecContext(ctx, c.breakWith));
    }

    // Ids run from case-1 to case-9 and tie the log records to the request sent here.
    const std::string id = "case-" + std::to_string(++n);
    web::Headers headers;
    headers.Set("X-Request-Id", id);
    // The API cases identify themselves by key; the admin cases rely on the session from SignIn.
    if (c.answer == Answer::JSON) headers.Set("Authorization", "Bearer " + key);
    std::string body;
    // The token is escaped here, while c.fields is already URL-encoded and must not be escaped
    // twice. Tag creation sends csrf_token=...&name=Beta.
    if (c.method == "POST") body = "csrf_token=" + testing::FormEscape(app.CSRFToken()) + "&" + c.fields;
    // Taken before the answer, which may replace the cookies.
    const std::string session = app.Cookies()[app.Config().SessionCookieName];
    const std::string csrf = app.CSRFToken();
    const web::Response w =
        app.Do(c.method, c.target, std::move(body), "application/x-www-form-urlencoded", std::move(headers));

    EXPECT_EQ(w.Status(), 500);
    // The whole body is compared, so a cause that slipped into the answer would fail the case. Tag
    // creation answers "tag creation failed" and a newline; the API wraps its message as
    // {"error":"..."} and a newline.
    EXPECT_EQ(BodyOf(w), c.answer == Answer::Text ? std::string(c.message) + "\n"
                                                  : "{\"error\":\"" + std::string(c.message) + "\"}\n");
    const std::string log = app.Log().Text();
    const std::vector<std::string> errors = linesWith(log, "level=ERROR");
    // Fatal, because errors[0] is read next and must exist.
    ASSERT_EQ(errors.size(), 1u) << log;
    const std::string path(c.target);
    // The fragment runs from msg to the opening quote of error, which fixes the order of the
    // attributes and allows none between path and error.
    EXPECT_NE(errors[0].find("msg=\"" + std::string(c.message) + "\" request_id=" + id +
                             " method=" + std::string(c.method) + " path=" + path + " error=\""),
              std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find(c.cause), std::string::npos) << errors[0];
    // The request's own record with its status is expected once besides the error record. The two
    // can't be confused: here status follows path, there error does.
    EXPECT_EQ(linesWith(log, "request_id=" + id + " method=" + std::string(c.method) + " path=" + path + " status=500")
                  .size(),
              1u)
        << log;
    // The search covers every record of the app, those of the sign-in and key creation included.
    for (const std::string& secret : {std::string(kPassword), key, session, csrf}) {
      // An empty string is found in any text, so a secret that was never set would be reported as
      // a leak; stop here instead.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the log: " << log;
    }
  }
}

// Both causes arrive wrapped in the name of a step, so the check must see through the wrapping to
// the error inside.
TEST(ServerErrors, AClientThatWentAwayIsAWarningNotAnError) {
  const testing::LogCapture log;
  web::Request r = testing::MakeRequest("POST", "/admin/tags");
  r.SetValue(RequestID{"req-3"});
  logServerError(log.Logger(), r, "tag creation failed", base::Wrap("insert tag", base::ErrCanceled));
  logServerError(log.Logger(), r, "tag creation failed", base::Wrap("read body", web::ErrClientGone));
  const std::string text = log.Text();
  EXPECT_TRUE(linesWith(text, "level=ERROR").empty()) << text;
  // The space after the path ends it there, so a longer path would not match. Two records are
  // expected, one for each call above.
  EXPECT_EQ(linesWith(text, R"(level=WARN msg="client aborted request" request_id=req-3 method=POST path=/admin/tags )")
                .size(),
            2u)
      << text;
  // The warning keeps the full wrapped message, step first, so the log still tells where the
  // request stopped.
  EXPECT_NE(text.find(R"(error="insert tag: context canceled")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(error="read body: client closed the connection")"), std::string::npos) << text;
}

}  // namespace
}  // namespace tidewell::http
