// The monitoring listener of the server program: a scripted session of admin
// pages, client API calls, a refused key, an upload, a download and a
// rate-limit refusal, then one scrape checked series by series and by promtool.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/process.h"
#include "support/server_program.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// The exact counts at the end depend on this number. Five API requests come before the closing
// loop, so 8 - 5 = 3 list calls still succeed and the fourth is refused. Adding or removing an API
// request before the loop changes the 5 used further down.
constexpr int kClientBurst = 8;

struct Answer {
  int Status = 0;
  std::string Body;
  std::string Headers;
};

// Every sample line of an exposition: "name{labels}" -> value.
std::map<std::string, double> samples(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Blank lines and the HELP and TYPE lines, which start with a hash, carry no sample.
    if (line.empty() || line.front() == '#') continue;
    // The last space is the separator, because a label value may hold spaces itself: a{b="c d"} 2
    // gives the key a{b="c d"} and the value 2.
    const std::size_t space = line.rfind(' ');
    // A value that is not a number makes std::stod throw and fails the test. If a series appeared
    // twice, the later value would replace the earlier one.
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

// The series are looked up as plain text, so the label order here has to be the order in which the
// server writes them.
std::string requests(const std::string& route, const std::string& method, const std::string& status) {
  return "tidewell_http_requests_total{route=\"" + route + "\",method=\"" + method + "\",status=\"" + status + "\"}";
}

class Monitoring : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key goes into the data directory before the server starts on it.
    key_ = testing::SeedFullKey(dir_.Path() / "data");
    server_ = testing::StartServer(
        dir_.Path(),
        [&](int port) {
          // Chosen inside the callback, so that the address in the environment and the port the
          // test scrapes are the same number.
          metricsPort_ = testing::FreePort();
          auto env = testing::ServerEnv(port, dir_.Path() / "data");
          env.push_back("METRICS_ADDR=127.0.0.1:" + std::to_string(metricsPort_));
          env.push_back("ADMIN_EMAIL=root@example.com");
          env.push_back("ADMIN_PASSWORD=" + std::string(kPassword));
          // A small bucket with no refill to speak of, so the session ends in a refusal.
          env.push_back("APP_CLIENT_RATE_LIMIT_BURST=" + std::to_string(kClientBurst));
          // A token that came back during the session would let one more list call through and
          // break the exact counts.
          env.push_back("APP_CLIENT_RATE_LIMIT_PER_MINUTE=1");
          // The end of the test parses each log line as JSON.
          env.push_back("LOG_FORMAT=json");
          return env;
        },
        &port_);
    // The metrics port is a second listener, so it gets a wait of its own. A fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_TRUE(testing::WaitUntilListening(metricsPort_, server_->Pid())) << "metrics listener does not listen";
  }

  // curl against path on port with args; the status, the body and the header block.
  Answer curl(int port, const std::string& args, const std::string& path) {
    const fs::path body = dir_.Path() / "answer";
    const fs::path head = dir_.Path() / "head";
    // curl may write no output file for an empty body, and the body of the previous call would
    // then be taken for this one's.
    fs::remove(body);
    std::string out;
    const int status =
        testing::RunShell("curl -sS --max-time 30 -o " + body.string() + " -D " + head.string() +
                              " -w '%{http_code}' " + args + " 'http://127.0.0.1:" + std::to_string(port) + path + "'",
                          &out);
    // Without -f, curl exits with 0 for a 404 or a 429 too, so this throws when there was no
    // usable answer, not on an HTTP error status.
    if (status != 0) throw std::runtime_error("curl failed: " + out);
    // The body goes to its own file, which leaves the three digits of -w as the output to parse.
    return {std::stoi(out), fs::exists(body) ? testing::ReadFile(body) : "", testing::ReadFile(head)};
  }
  // Each call spends a token of the rate limit, so calls cannot be added freely to the session.
  Answer api(const std::string& args, const std::string& path) {
    return curl(port_, "-H 'Authorization: Bearer " + key_ + "' " + args, path);
  }

  // The spaces are why the sign-in form quotes this value for the shell and has curl encode it.
  static constexpr std::string_view kPassword = "monitoring admin pass";
  testing::TempDir dir_;
  std::string key_;
  int port_ = 0;
  int metricsPort_ = 0;
  // Declared last and so destroyed first, while the directory the server works in is still there.
  std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(Monitoring, ScrapeCountsAScriptedSession) {
  // Admin pages behind a signed-in session.
  const fs::path jar = dir_.Path() / "cookies";
  // The same file is read and written, so the cookies of one call, the session among them, go out
  // with the next.
  const std::string browser = "-b " + jar.string() + " -c " + jar.string() + " ";
  // This first visit puts the CSRF cookie into the jar; the sign-in below has to send its value
  // back.
  ASSERT_EQ(curl(port_, browser, "/admin/login").Status, 200);
  std::string csrf;
  {
    std::istringstream cookies(testing::ReadFile(jar));
    for (std::string line; std::getline(cookies, line);) {
      // A line of curl's cookie file is separated by tabs and ends in the name and the value, so
      // the text after the last tab is the token.
      if (line.find("\ttidewell_csrf\t") != std::string::npos) csrf = line.substr(line.rfind('\t') + 1);
    }
  }
  ASSERT_FALSE(csrf.empty());
  // The data options turn this into a POST. Without -L the redirect after a sign-in stays visible
  // as 303.
  const Answer signedIn =
      curl(port_,
           browser + "--data-urlencode email=root@example.com --data-urlencode 'password=" + std::string(kPassword) +
               "' --data-urlencode csrf_token=" + csrf,
           "/admin/login");
  ASSERT_EQ(signedIn.Status, 303) << signedIn.Body;
  // These three pages are the requests that the log check at the end expects to carry a user id.
  ASSERT_EQ(curl(port_, browser, "/admin").Status, 200);
  ASSERT_EQ(curl(port_, browser, "/admin/projects").Status, 200);
  ASSERT_EQ(curl(port_, browser, "/admin/projects/").Status, 200);
  ASSERT_EQ(curl(port_, browser, "/admin/nowhere").Status, 404);

  // The client API: a project, a published release, reads, a download and a refused key.
  const std::string artifact = testing::UnrepeatedBytes(300000, 0x9E3779B97F4A7C15ULL);
  // The artifact's 300000 bytes are also the expected value of the upload and the download
  // counter, which leave out the multipart framing around the file.
  const fs::path file = dir_.Write("app-1.0.bin", artifact);
  ASSERT_EQ(
      api("-X PUT -H 'Content-Type: application/json' --data '{\"name\":\"Acme\"}'", "/api/v1/projects/acme").Status,
      201);
  const Answer published = api("-F version=1.0 -F 'artifact=@" + file.string() + "'", "/api/v1/projects/acme/releases");
  ASSERT_EQ(published.Status, 201) << published.Body;
  const std::string releaseID = std::to_string(nlohmann::json::parse(published.Body)["release"]["id"].get<int>());
  ASSERT_EQ(api("", "/api/v1/projects/acme/releases/latest").Status, 200);
  const Answer downloaded = api("", "/api/v1/releases/" + releaseID + "/download");
  ASSERT_EQ(downloaded.Status, 200);
  ASSERT_EQ(downloaded.Body.size(), artifact.size());
  // Sent through curl, as api would add the valid key. The refusal still spends a token: with the
  // PUT, the POST, the latest release and the download it makes five.
  ASSERT_EQ(curl(port_, "-H 'Authorization: Bearer twk_wrong'", "/api/v1/projects").Status, 401);
  // The five keyed requests so far spent a token each; the rest of the bucket goes now.
  int refused = 0;
  // With three tokens left, i = 0, 1 and 2 are answered and i = 3 is refused, which ends the loop.
  // The bound ends it if no refusal ever comes.
  for (int i = 0; i < kClientBurst && refused == 0; ++i) {
    if (api("", "/api/v1/projects").Status == 429) ++refused;
  }
  ASSERT_EQ(refused, 1);

  const Answer scrape = curl(metricsPort_, "", "/metrics");
  ASSERT_EQ(scrape.Status, 200);
  EXPECT_NE(scrape.Headers.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos)
      << scrape.Headers;
  const std::map<std::string, double> got = samples(scrape.Body);
  const auto value = [&](const std::string& series) {
    const auto it = got.find(series);
    // A missing series reads as -1 and not as 0, so the login limiter, expected at 0, must really
    // be in the exposition.
    return it == got.end() ? -1.0 : it->second;
  };
  const std::string latest = "/api/v1/projects/{projectSlug}/releases/latest";
  const struct {
    std::string series;
    double want;
  } expected[] = {
      {requests("/admin/login", "GET", "2xx"), 1},
      {requests("/admin/login", "POST", "3xx"), 1},
      {requests("/admin", "GET", "2xx"), 1},
      // With and without the trailing slash: one route.
      {requests("/admin/projects", "GET", "2xx"), 2},
      {requests("unmatched", "GET", "4xx"), 1},
      {requests("/api/v1/projects/{projectSlug}", "PUT", "2xx"), 1},
      {requests("/api/v1/projects/{projectSlug}/releases", "POST", "2xx"), 1},
      {requests(latest, "GET", "2xx"), 1},
      {requests("/api/v1/releases/{releaseID}/download", "GET", "2xx"), 1},
      {requests("/api/v1/projects", "GET", "4xx"), 2},  // the wrong key and the refusal
      {"tidewell_http_request_duration_seconds_count{route=\"" + latest + "\",method=\"GET\"}", 1},
      {"tidewell_download_bytes_total", static_cast<double>(artifact.size())},
      {"tidewell_upload_bytes_total", static_cast<double>(artifact.size())},
      {"tidewell_rate_limit_refusals_total{limiter=\"client_api\"}", 1},
      {"tidewell_rate_limit_refusals_total{limiter=\"login\"}", 0},
  };
  for (const auto& e : expected) EXPECT_EQ(value(e.series), e.want) << e.series << "\n" << scrape.Body;
  const double twoxx = value(requests("/api/v1/projects", "GET", "2xx"));
  EXPECT_EQ(twoxx, kClientBurst - 5) << scrape.Body;
  // Neither value is fixed here. As a missing series reads as -1, this checks that the series are
  // present.
  EXPECT_GE(value("tidewell_open_connections"), 0);
  EXPECT_GE(value("tidewell_db_pool_wait_seconds_count"), 0);
  EXPECT_NE(scrape.Body.find("tidewell_build_info{version=\""), std::string::npos);
  // Raw paths never become labels.
  EXPECT_EQ(scrape.Body.find("route=\"/api/v1/projects/acme"), std::string::npos) << scrape.Body;

  // The checker gets the very text examined above, not a second scrape.
  const fs::path exposition = dir_.Write("exposition.txt", scrape.Body);
  std::string promtool;
  EXPECT_EQ(testing::RunShell("promtool check metrics < " + exposition.string(), &promtool), 0) << promtool;

  // Only /metrics, only GET.
  EXPECT_EQ(curl(metricsPort_, "", "/").Status, 404);
  EXPECT_EQ(curl(metricsPort_, "-X POST", "/metrics").Status, 405);

  // Every log line is a JSON object; request lines say who asked.
  server_->Signal(SIGTERM);
  // The output is read after the process has ended, so the log is complete.
  ASSERT_EQ(server_->Wait(), 0) << server_->Err();
  std::istringstream log(server_->Out());
  int keyed = 0;
  int signedInPages = 0;
  for (std::string line; std::getline(log, line);) {
    SCOPED_TRACE(line);
    // A line that is not JSON throws here, and the trace above names it.
    const nlohmann::json record = nlohmann::json::parse(line);
    ASSERT_TRUE(record.contains("time") && record.contains("level") && record.contains("msg"));
    if (record["msg"] != "request completed") continue;
    EXPECT_EQ(record["client"], "127.0.0.1");
    EXPECT_TRUE(record["status"].is_number_integer());
    EXPECT_TRUE(record["duration"].is_number());
    if (record.contains("api_key_id")) ++keyed;
    if (record.contains("user_id")) ++signedInPages;
  }
  // 4 + 8 - 5 = 7: four keyed calls before the loop and three answered inside it. The wrong key
  // and the rate-limit refusal are logged without a key id.
  EXPECT_EQ(keyed, 4 + kClientBurst - 5);
  // The two projects pages and the start page. Neither the login requests nor the 404 count as
  // signed in.
  EXPECT_EQ(signedInPages, 3);
  EXPECT_EQ(server_->Out().find(key_), std::string::npos);
}

// The second listener fails the start as the first would.
TEST(MonitoringListener, AnAddressInUseEndsTheServer) {
  testing::TempDir dir;
  const int port = testing::FreePort();
  auto env = testing::ServerEnv(port, dir.Path() / "data");
  // Both listeners get the same address, so the clash comes from the server itself and needs no
  // other process holding the port.
  env.push_back("METRICS_ADDR=127.0.0.1:" + std::to_string(port));
  testing::ChildProcess server("server", dir.Path(), env);
  EXPECT_EQ(server.Wait(), 1);
  // The whole error output is compared, so an extra line would fail the test as well.
  EXPECT_EQ(server.Err(),
            "tidewell: listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use\n");
}

}  // namespace
}  // namespace tidewell
