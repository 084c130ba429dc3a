/*
 * Runs the global middlewares, and addVaryHeader from the security ones, on requests and responses
 * built in memory. Most tests wrap a small handler that fails, writes or records what it sees,
 * send a request through it, then read back the response and the captured log text. Middleware
 * order matters here: chain lists them outermost first, so what an outer one observes is the
 * result the inner ones left behind. Log text is read after the handler returns, because the
 * request record is written then.
 */
#include "http/middleware/global.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "apikeys/auth_state.h"
#include "auth/session_state.h"
#include "http/middleware/security.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/web_fixture.h"
#include "web/router.h"

namespace tidewell::http {
namespace {

using testing::BodyOf;
using testing::MakeRequest;

// Wraps from the back of the list, so the first middleware named ends up outermost: {a, b} around
// last gives a(b(last)). An empty list returns last unchanged.
web::Handler chain(std::initializer_list<web::Middleware> middlewares, web::Handler last) {
  for (auto it = std::rbegin(middlewares); it != std::rend(middlewares); ++it) last = (*it)(std::move(last));
  return last;
}

// The logger sits outside the recoverer, so by the time it writes its record the exception has
// already become a 500. With the two swapped, the exception would reach the logger before any
// status had been set for it.
TEST(Recoverer, AFailingHandlerAnswers500WithAnEmptyBodyAndIsLoggedAs500) {
  testing::TempDir dir;
  const auto logPath = dir.Path() / "log";
  const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  {
    // The inner block ends the logger's life before its descriptor is closed and the file is read
    // back.
    const base::Logger logger(base::LogLevel::Info, fd);
    const web::Handler h =
        chain({requestID, requestLogger(logger), recoverer(logger)}, [](web::Response& w, web::Request&) {
          w.Header().Set("X-Partial", "1");
          throw std::runtime_error("handler exploded");
        });
    web::Request r = MakeRequest("GET", "/boom");
    // A sent id is taken over as it stands, which makes request_id predictable in the expected
    // record below; a generated one would differ from run to run.
    r.Header.Set("X-Request-Id", "boom-1");
    web::Response w;
    ::testing::internal::CaptureStderr();
    // The call has no exception guard: if the recoverer let the runtime_error out, the test would
    // fail here.
    h(w, r);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(BodyOf(w), "");
    EXPECT_NE(stderrText.find("panic: handler exploded"), std::string::npos) << stderrText;
    // More than two newlines means at least three lines, so the panic line alone does not satisfy
    // the check.
    EXPECT_GT(std::count(stderrText.begin(), stderrText.end(), '\n'), 2) << "no stack trace: " << stderrText;
  }
  ::close(fd);
  const std::string log = testing::ReadFile(logPath);
  EXPECT_NE(log.find("path=/boom status=500 bytes=0"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(level=ERROR msg="handler failed" request_id=boom-1 method=GET path=/boom )"
                     R"(error="handler exploded")"),
            std::string::npos)
      << log;
}

// The caller's identity is read after the handler: the guards store it on the way in.
TEST(RequestLogger, AppendsTheClientAndWhoTheGuardsLetIn) {
  // The tail is compared with the end of the log text, newline included, so it fixes the order of
  // the last fields and shows that an anonymous request gets neither user_id nor api_key_id.
  const struct {
    std::string name;
    std::function<void(web::Request&)> guard;
    std::string tail;
  } cases[] = {
      {"anonymous", [](web::Request&) {}, " client=203.0.113.7\n"},
      {"admin session",
       [](web::Request& r) {
         db::User user;
         user.ID = 42;
         auth::NewContext(r, auth::SessionState{.User = user, .Session = {}});
       },
       " client=203.0.113.7 user_id=42\n"},
      {"client key",
       [](web::Request& r) {
         db::APIKey key;
         key.ID = 9;
         // The prefix is a recognisable marker: the check at the end of the loop looks for it in
         // the log, so a key may be identified there by its id but not by its prefix.
         key.KeyPrefix = "twk_secretprefix";
         apikeys::NewContext(r, apikeys::AuthState{.APIKey = key});
       },
       " client=203.0.113.7 api_key_id=9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::LogCapture log;
    const web::Handler h =
        chain({requestID, realIP, requestLogger(log.Logger())}, [&](web::Response& w, web::Request& r) {
          c.guard(r);
          w.Write("ok");
        });
    web::Request r = MakeRequest("GET", "/x");
    r.RemoteAddr = "10.0.0.1:5000";
    r.Header.Set("X-Forwarded-For", "203.0.113.7, 10.0.0.1");
    web::Response w;
    h(w, r);
    const std::string text = log.Text();
    // The two bytes are the body "ok". The match stops at duration= because the time varies.
    EXPECT_NE(text.find(" method=GET path=/x status=200 bytes=2 duration="), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(c.tail)) << text;
    EXPECT_EQ(text.find("secretprefix"), std::string::npos) << text;
  }
}

// A status written before the throw stays: 202 is not replaced by 500. The second half throws
// AbortResponse, which has to leave the recoverer as an exception.
TEST(Recoverer, KeepsAStatusAlreadyWrittenAndLetsAnAbortThrough) {
  const testing::LogCapture log;
  const base::Logger& logger = log.Logger();
  const web::Handler written = recoverer(logger)([](web::Response& w, web::Request&) {
    w.WriteHeader(202);
    throw std::logic_error("late");
  });
  web::Request r = MakeRequest("GET", "/");
  web::Response w;
  ::testing::internal::CaptureStderr();
  written(w, r);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.Status(), 202);

  const web::Handler aborting = recoverer(logger)([](web::Response&, web::Request&) { throw web::AbortResponse{}; });
  web::Response w2;
  EXPECT_THROW(aborting(w2, r), web::AbortResponse);
}

TEST(RealIP, TakesTheFirstPresentProxyHeaderWhenItIsAnAddress) {
  // The headers of "true client first" are added with X-Real-IP in front, so the result shows a
  // fixed precedence and not the order of arrival. An unparsable value ends the search with the
  // old address, port included, while an empty one moves on to the next header.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* want;
  } cases[] = {
      {"none", {}, "192.0.2.1:4000"},
      {"forwarded list", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}, "203.0.113.7"},
      {"real ip v6", {{"X-Real-IP", "2001:db8::1"}}, "2001:db8::1"},
      {"true client first", {{"X-Real-IP", "198.51.100.2"}, {"True-Client-IP", "198.51.100.9"}}, "198.51.100.9"},
      {"unparsable stops the search",
       {{"True-Client-IP", "not-an-ip"}, {"X-Real-IP", "198.51.100.2"}},
       "192.0.2.1:4000"},
      {"empty header is skipped", {{"True-Client-IP", ""}, {"X-Real-IP", "198.51.100.2"}}, "198.51.100.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    // The address is recorded inside the wrapped handler, since what counts is what later handlers
    // see.
    const web::Handler h = realIP([&](web::Response&, web::Request& r) { seen = r.RemoteAddr; });
    web::Request r = MakeRequest("GET", "/");
    r.RemoteAddr = "192.0.2.1:4000";
    for (const auto& [name, value] : c.headers) r.Header.Add(name, value);
    web::Response w;
    h(w, r);
    EXPECT_EQ(seen, c.want);
  }
}

TEST(StripSlashes, RoutesWithoutTheTrailingSlashButKeepsThePath) {
  web::Router router;
  router.Use(stripSlashes);
  std::string path;
  router.Get("/admin/projects", [&](web::Response& w, web::Request& r) {
    path = r.Path;
    w.WriteHeader(204);
  });
  // path carries over between rounds, but the targets differ, so a second request that missed the
  // route could not pass on the first one's value.
  for (const char* target : {"/admin/projects", "/admin/projects/"}) {
    web::Request r = MakeRequest("GET", target);
    web::Response w;
    router(w, r);
    EXPECT_EQ(w.Status(), 204) << target;
    EXPECT_EQ(path, target);
  }
}

// Names compare without regard to case and within comma-separated lists: "cookie" in an existing
// line already covers "Cookie". A new value gets its own line and leaves the present ones
// untouched, and a blank value adds nothing.
TEST(AddVaryHeader, AddsALineOnlyWhenNoElementNamesTheValue) {
  const struct {
    const char* name;
    std::vector<const char*> existing;
    const char* value;
    std::vector<std::string_view> want;
  } cases[] = {
      {"none yet", {}, "Cookie", {"Cookie"}},
      {"already in a list", {"accept-encoding, cookie"}, "Cookie", {"accept-encoding, cookie"}},
      {"other value", {"Accept-Encoding"}, "Cookie", {"Accept-Encoding", "Cookie"}},
      {"blank value", {"Accept-Encoding"}, "  ", {"Accept-Encoding"}},
      {"trimmed value", {}, " Authorization ", {"Authorization"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::Response w;
    for (const char* line : c.existing) w.Header().Add("Vary", line);
    addVaryHeader(w, c.value);
    EXPECT_EQ(w.Header().Values("Vary"), c.want);
  }
}

}  // namespace
}  // namespace tidewell::http
