// The server program with a first administrator from the environment: sign in and out over HTTP.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

// The source tree, given by the build as a macro; the server under test reads its migrations,
// templates and static files from there.
const std::string kSource = TW_SOURCE_DIR;

// name -> the whole Set-Cookie line.
std::map<std::string, std::string> setCookies(const testing::ClientResponse& r) {
  std::map<std::string, std::string> out;
  for (std::string_view line : r.Header.Values("Set-Cookie")) {
    out[std::string(line.substr(0, line.find('=')))] = std::string(line);
  }
  return out;
}

// The text between the first '=' and the first ';'. In "a=xyz; Path=/" these are at 1 and 5, so 5
// - 1 - 1 = 3 characters are taken. An empty line, which the map yields for a cookie that was not
// set, gives an empty value rather than an exception.
std::string cookieValue(const std::string& line) {
  const std::size_t eq = line.find('=');
  return line.substr(eq + 1, line.find(';') - eq - 1);
}

TEST(AdminSignIn, BootstrappedAdminSignsInAndOut) {
  testing::TempDir dir;
  const int port = testing::FreePort();
  const std::string password = "first admin pass";
  testing::ChildProcess server(
      "server", dir.Path(),
      {"APP_ADDR=127.0.0.1:" + std::to_string(port), "DATA_DIR=" + (dir.Path() / "data").string(),
       "MIGRATIONS_DIR=" + kSource + "/migrations", "TEMPLATES_DIR=" + kSource + "/web/templates",
       "STATIC_DIR=" + kSource + "/web/static", "ADMIN_EMAIL=root@example.com", "ADMIN_PASSWORD=" + password});
  ASSERT_TRUE(server.WaitForOutput("starting server")) << server.Err();
  std::unique_ptr<testing::HttpClient> client;
  // The log line does not prove that the port accepts connections yet, so connecting is tried up
  // to 200 times, 10 ms apart: about two seconds.
  for (int i = 0; i < 200 && !client; ++i) {
    try {
      client = std::make_unique<testing::HttpClient>(port);
    } catch (const std::exception&) {
      usleep(10000);
    }
  }
  ASSERT_TRUE(client) << "server does not listen";

  auto form = client->Do("GET", "/admin/login?next=/admin/tags");
  ASSERT_TRUE(form) << form.error().Message();
  ASSERT_EQ(form->Status, 200);
  // The page would show this notice if the administrator from the environment had not been
  // created.
  EXPECT_EQ(form->Body.find("No active admin user exists yet."), std::string::npos);
  const std::string csrf = cookieValue(setCookies(*form)["tidewell_csrf"]);
  ASSERT_EQ(csrf.size(), 43u);

  // The address is sent as ROOT although the account was set up as root, so sign-in has to ignore
  // case. The token in the form is the one in the cookie sent along.
  const std::string body = "email=ROOT%40example.com&password=first+admin+pass&next=%2Fadmin%2Ftags&csrf_token=" + csrf;
  auto in =
      client->Do("POST", "/admin/login",
                 {{"Cookie", "tidewell_csrf=" + csrf}, {"Content-Type", "application/x-www-form-urlencoded"}}, body);
  ASSERT_TRUE(in) << in.error().Message();
  EXPECT_EQ(in->Status, 303) << in->Body;
  EXPECT_EQ(in->Header.Get("Location"), "/admin/tags");
  auto cookies = setCookies(*in);
  ASSERT_EQ(cookies.count("tidewell_session"), 1u);
  ASSERT_EQ(cookies.count("tidewell_csrf"), 1u);
  const std::string session = cookieValue(cookies["tidewell_session"]);
  const std::string newCSRF = cookieValue(cookies["tidewell_csrf"]);
  EXPECT_EQ(session.size(), 43u);
  // Signing in replaces the CSRF token, so the sign-out below must send the new one in both cookie
  // and form.
  EXPECT_NE(newCSRF, csrf);

  auto out = client->Do("POST", "/admin/logout",
                        {{"Cookie", "tidewell_session=" + session + "; tidewell_csrf=" + newCSRF},
                         {"Content-Type", "application/x-www-form-urlencoded"}},
                        "csrf_token=" + newCSRF);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->Status, 303);
  EXPECT_EQ(out->Header.Get("Location"), "/admin/login");
  cookies = setCookies(*out);
  // Max-Age=0 makes a browser drop the cookie at once.
  EXPECT_NE(cookies["tidewell_session"].find("Max-Age=0"), std::string::npos);
  EXPECT_NE(cookies["tidewell_csrf"].find("Max-Age=0"), std::string::npos);

  // The ended session no longer opens the sign-out route.
  auto again = client->Do("POST", "/admin/logout",
                          {{"Cookie", "tidewell_session=" + session + "; tidewell_csrf=" + newCSRF},
                           {"Content-Type", "application/x-www-form-urlencoded"}},
                          "csrf_token=" + newCSRF);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Status, 303);
  EXPECT_EQ(again->Header.Get("Location"), "/admin/login?next=%2Fadmin%2Flogout");

  client.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  const std::string log = server.Out();
  EXPECT_NE(log.find("msg=\"bootstrapped admin user\" email=root@example.com"), std::string::npos) << log;
  // The password is looked for as configured and as the form encoded it, since a logged request
  // body would hold the second spelling.
  for (const std::string& secret : {password, std::string("first+admin+pass"), session, csrf, newCSRF}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(server.Err(), "");
}

}  // namespace
}  // namespace tidewell
