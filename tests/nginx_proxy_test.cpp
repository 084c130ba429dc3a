// The shipped deploy/nginx.conf in front of the real server: nginx-light with
// a self-signed certificate on free loopback ports, the file's placeholders
// replaced by sed and nothing else. An upload, a ranged download, the HTTP to
// HTTPS redirect, and the client address the server records: nginx's
// $remote_addr, whatever forwarding headers the client sends itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "support/process.h"
#include "support/server_program.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// The build has to define TW_SOURCE_DIR as a string literal; the path to the shipped configuration
// is built from it.
const std::string kSource = TW_SOURCE_DIR;

// curl fills this by position, so the order of the fields matters.
struct Answer {
  int Status = 0;
  std::string Headers;
  std::string Body;
};

// Runs the server and an nginx in front of it for each test, with the files of both below one
// temporary directory.
class NginxProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = testing::SeedFullKey(data());
    // The server comes first, because startNginx writes serverPort_ into the upstream address.
    server_ = testing::StartServer(
        dir_.Path(),
        [&](int port) {
          std::vector<std::string> env = testing::ServerEnv(port, data());
          // Every request reaches the server from nginx's own address, so the server has to take
          // the client's address from the headers nginx sets.
          env.insert(env.end(), {"TRUST_PROXY_HEADERS=true", "APP_BASE_URL=https://127.0.0.1"});
          return env;
        },
        &serverPort_);
    startNginx();
  }

  // Runs after a failed SetUp too, when nginx may not have got as far as writing a process id.
  void TearDown() override {
    const std::string pid = testing::ReadFile(dir_.Path() / "nginx/nginx.pid");
    if (pid.empty()) return;
    // nginx put itself into the background and is no child of this process, so it is stopped by
    // the id it recorded.
    const pid_t master = std::stoi(pid);
    ::kill(master, SIGTERM);
    // Signal 0 only asks whether the process still exists. The wait lasts at most 500 times 10 ms,
    // about 5 s, and keeps the directory in place until nginx is done with it.
    for (int i = 0; i < 500 && ::kill(master, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  [[nodiscard]] fs::path data() const { return dir_.Path() / "data"; }

  void startNginx() {
    const fs::path n = dir_.Path() / "nginx";
    fs::create_directories(n);
    std::string out;
    // The certificate is made afresh for each test, under the file names that the shipped
    // configuration looks for in its certificate directory.
    ASSERT_EQ(testing::RunShell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                                    (n / "privkey.pem").string() + "' -out '" + (n / "fullchain.pem").string() + "'",
                                &out),
              0)
        << out;
    httpPort_ = testing::FreePort();
    tlsPort_ = testing::FreePort();
    // Only the placeholders: ports, the IPv6 listeners, the certificate paths and the upstream.
    const std::string sed = "{ sed -e 's#listen 80;#listen 127.0.0.1:" + std::to_string(httpPort_) +
                            ";#' -e 's#listen 443 #listen 127.0.0.1:" + std::to_string(tlsPort_) +
                            " #' -e '/listen \\[::\\]/d' -e 's#/etc/ssl/tidewell/#" + n.string() +
                            "/#' -e 's#server 127.0.0.1:8080;#server 127.0.0.1:" + std::to_string(serverPort_) +
                            ";#' '" + kSource + "/deploy/nginx.conf' > '" + (n / "tidewell.conf").string() + "'; }";
    ASSERT_EQ(testing::RunShell(sed, &out), 0) << out;
    const std::string d = n.string();
    // The shipped file is included inside an http block, so this outer file supplies the rest.
    // Logs, the process id and all temporary paths point into the test's directory, because the
    // system's defaults may not be writable for the user running the tests.
    dir_.Write("nginx/nginx.conf", "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\nworker_processes 1;\n" +
                                       "events { worker_connections 64; }\nhttp {\n  access_log " + d +
                                       "/access.log;\n  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d +
                                       "/proxy;\n  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d +
                                       "/uwsgi;\n  scgi_temp_path " + d + "/scgi;\n  include " + d +
                                       "/tidewell.conf;\n}\n");
    // The -e option sends messages to this log even before the configuration has been read, so a
    // failed start can be shown below.
    ASSERT_EQ(testing::RunShell("nginx -e '" + d + "/error.log' -p '" + d + "' -c '" + d + "/nginx.conf'", &out), 0)
        << out << testing::ReadFile(n / "error.log");
    // nginx's master process holds the listeners.
    ASSERT_TRUE(testing::WaitUntilListening(tlsPort_, std::stoi(testing::ReadFile(n / "nginx.pid"))))
        << testing::ReadFile(n / "error.log");
  }

  // curl through nginx from 127.0.0.2 (so that its address differs from
  // nginx's own towards the server), with the key and args.
  Answer curl(const std::string& args, const std::string& url) {
    // A directory for each call, so no answer can pick up the files of an earlier one.
    testing::TempDir scratch;
    std::string status;
    const int rc =
        testing::RunShell("curl -sS -k --max-time 30 --interface 127.0.0.2 -H 'Authorization: Bearer " + key_ +
                              "' -D '" + (scratch.Path() / "head").string() + "' -o '" +
                              (scratch.Path() / "body").string() + "' -w '%{http_code}' " + args + " '" + url + "'",
                          &status);
    // curl exits with 0 for HTTP errors too; this is for a connection or a transfer that failed.
    if (rc != 0) throw std::runtime_error("curl failed: " + status);
    return {std::stoi(status), testing::ReadFile(scratch.Path() / "head"), testing::ReadFile(scratch.Path() / "body")};
  }

  [[nodiscard]] std::string https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
  }

  // The members go in reverse order, so the server ends before its directory does. nginx is
  // already stopped by then, in TearDown.
  testing::TempDir dir_;
  std::string key_;
  int serverPort_ = 0;
  int httpPort_ = 0;
  int tlsPort_ = 0;
  std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(NginxProxy, UploadsAndRangedDownloadsPassWithTheClientsAddress) {
  // The redirect is inspected and not followed: its target has no port, while the test's TLS
  // listener is on tlsPort_.
  const Answer redirect = curl("", "http://127.0.0.1:" + std::to_string(httpPort_) + "/healthz");
  EXPECT_EQ(redirect.Status, 301);
  EXPECT_NE(redirect.Headers.find("Location: https://127.0.0.1/healthz"), std::string::npos) << redirect.Headers;

  const Answer project = curl(R"(-X PUT -H 'Content-Type: application/json' --data '{"name":"Acme App"}')",
                              https("/api/v1/projects/acme-app"));
  ASSERT_EQ(project.Status, 201) << project.Body;

  // Past 1 MiB curl streams the body after 100 Continue; nginx passes it on unbuffered.
  const std::string content = testing::UnrepeatedBytes(3 << 20, 0x2545F4914F6CDD1DULL);
  const fs::path file = dir_.Write("app-1.0.bin", content);
  // Three headers a client could use to claim another address, filled from ranges reserved for
  // documentation, so none can match a real peer.
  const std::string spoofed =
      "-H 'X-Forwarded-For: 203.0.113.7, 198.51.100.1' -H 'X-Real-IP: 203.0.113.8' -H 'True-Client-IP: 203.0.113.9' ";
  const Answer published = curl(spoofed + "-F version=1.0 -F checksum_sha256=" + base::Sha256Hex(content) +
                                    " -F 'artifact=@" + file.string() + "'",
                                https("/api/v1/projects/acme-app/releases"));
  ASSERT_EQ(published.Status, 201) << published.Body;
  const std::string id = std::to_string(nlohmann::json::parse(published.Body)["release"]["id"].get<std::int64_t>());

  std::string recorded;
  // The address is read from the database itself, as the audit log stored it.
  ASSERT_EQ(testing::RunShell("sqlite3 '" + (data() / "db.sqlite").string() +
                                  "' \"SELECT client_addr FROM audit_logs WHERE action = 'release.upload'\"",
                              &recorded),
            0)
      << recorded;
  EXPECT_EQ(recorded, "127.0.0.2\n");

  // Both ends of a range are included, so 1000-1999 is 1000 bytes, the substring compared below.
  const Answer ranged = curl(spoofed + "-r 1000-1999", https("/api/v1/releases/" + id + "/download"));
  EXPECT_EQ(ranged.Status, 206);
  // The search is case-sensitive, and header names are in lower case over HTTP/2.
  EXPECT_NE(ranged.Headers.find("content-range: bytes 1000-1999/" + std::to_string(content.size())), std::string::npos)
      << ranged.Headers;
  // EXPECT_TRUE keeps the binary bytes out of the failure message.
  EXPECT_TRUE(ranged.Body == content.substr(1000, 1000)) << "ranged bytes differ";

  const Answer whole = curl("", https("/api/v1/releases/" + id + "/download"));
  EXPECT_EQ(whole.Status, 200);
  EXPECT_EQ(base::Sha256Hex(whole.Body), base::Sha256Hex(content));

  EXPECT_EQ(server_->Out().find("203.0.113."), std::string::npos) << server_->Out();
}

}  // namespace
}  // namespace tidewell
