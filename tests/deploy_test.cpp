// The shipped deployment files: the systemd unit verifies and keeps its
// hardening, its stop timeout outlasts the server's shutdown grace, the
// server maps no memory that MemoryDenyWriteExecute would refuse, and nginx's
// body limit stays in step with the upload limit of the example settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/duration.h"
#include "support/process.h"
#include "support/server_program.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

const fs::path kDeploy = fs::path(TW_SOURCE_DIR) / "deploy";

// KEY=value lines of a unit or an environment file, comments left out.
std::multimap<std::string, std::string> settingsOf(const fs::path& file) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(testing::ReadFile(file));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const auto eq = line.find('=');
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::string only(const std::multimap<std::string, std::string>& settings, const std::string& key) {
  const auto [first, last] = settings.equal_range(key);
  if (first == last || std::next(first) != last) return "<" + std::to_string(std::distance(first, last)) + " values>";
  return first->second;
}

TEST(SystemdUnit, KeepsItsHardening) {
  const auto unit = settingsOf(kDeploy / "tidewell.service");
  const std::vector<std::pair<std::string, std::string>> required{
      {"User", "tidewell"},
      {"StateDirectory", "tidewell"},
      {"WorkingDirectory", "/opt/tidewell"},
      {"EnvironmentFile", "/etc/tidewell/tidewell.env"},
      {"ExecStart", "/opt/tidewell/bin/server"},
      {"Restart", "on-failure"},
      {"ProtectSystem", "strict"},
      {"ProtectHome", "yes"},
      {"PrivateTmp", "yes"},
      {"NoNewPrivileges", "yes"},
      {"PrivateDevices", "yes"},
      {"ProtectKernelTunables", "yes"},
      {"ProtectKernelModules", "yes"},
      {"ProtectKernelLogs", "yes"},
      {"ProtectControlGroups", "yes"},
      {"RestrictAddressFamilies", "AF_INET AF_INET6 AF_UNIX"},
      {"RestrictNamespaces", "yes"},
      {"LockPersonality", "yes"},
      {"MemoryDenyWriteExecute", "yes"},
      {"SystemCallFilter", "@system-service"},
      {"CapabilityBoundingSet", ""},
      {"ReadWritePaths", "/var/lib/tidewell"},
      {"UMask", "0077"},
  };
  for (const auto& [key, value] : required) EXPECT_EQ(only(unit, key), value) << key;
  // The server migrates at start; a second migration step would only race it.
  EXPECT_EQ(unit.count("ExecStartPre"), 0u);
}

TEST(SystemdUnit, StopTimeoutOutlastsTheShutdownGrace) {
  auto stop = base::ParseDuration(only(settingsOf(kDeploy / "tidewell.service"), "TimeoutStopSec"));
  auto grace = base::ParseDuration(only(settingsOf(kDeploy / "tidewell.env.example"), "APP_SHUTDOWN_TIMEOUT"));
  ASSERT_TRUE(stop && grace);
  EXPECT_GT(*stop, *grace);
}

TEST(SystemdUnit, SystemdAnalyzeVerifiesIt) {
  if (testing::RunShell("command -v systemd-analyze") != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  testing::TempDir dir;
  // verify wants the programs to exist: the built ones stand in for /opt/tidewell/bin.
  std::string out;
  ASSERT_EQ(testing::RunShell("{ sed 's#/opt/tidewell/bin/#" + std::string(TW_BIN_DIR) + "/#' '" +
                                  (kDeploy / "tidewell.service").string() + "' > '" +
                                  (dir.Path() / "tidewell.service").string() + "'; }",
                              &out),
            0)
      << out;
  EXPECT_EQ(testing::RunShell("systemd-analyze verify '" + (dir.Path() / "tidewell.service").string() + "'", &out), 0)
      << out;
  EXPECT_EQ(out, "") << "warnings are ignored settings";
}

// Sanitizer builds map their own runtime and keep their own allocator; the
// unit runs the plain build.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(SystemdUnit, ServerMapsNothingWritableAndExecutable) {
  testing::TempDir dir;
  const int port = testing::FreePort();
  testing::ChildProcess server("server", dir.Path(), testing::ServerEnv(port, dir.Path() / "data"));
  ASSERT_TRUE(server.WaitForOutput("starting server")) << server.Err();
  ASSERT_TRUE(testing::WaitUntilListening(port, server.Pid()));
  std::string answer;
  ASSERT_EQ(testing::RunShell("curl -fsS http://127.0.0.1:" + std::to_string(port) + "/healthz", &answer), 0) << answer;
  const std::string maps = testing::ReadFile("/proc/" + std::to_string(server.Pid()) + "/maps");
  ASSERT_FALSE(maps.empty());
  std::istringstream in(maps);
  for (std::string line; std::getline(in, line);) {
    const std::string perms = line.substr(line.find(' ') + 1, 4);
    EXPECT_FALSE(perms[1] == 'w' && perms[2] == 'x') << line;
  }
}
#endif

TEST(Nginx, BodyLimitMatchesTheUploadLimit) {
  const std::string conf = testing::ReadFile(kDeploy / "nginx.conf");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(conf, m, std::regex(R"(\n\s*client_max_body_size (\d+)m;)")));
  const std::int64_t nginxBytes = std::stoll(m[1]) << 20;
  const std::int64_t uploadBytes = std::stoll(only(settingsOf(kDeploy / "tidewell.env.example"), "MAX_UPLOAD_BYTES"));
  // The server allows 1 MiB of form around the file.
  EXPECT_EQ(nginxBytes, uploadBytes + (1 << 20));
  for (const char* line : {"proxy_request_buffering off;", "proxy_set_header X-Forwarded-For $remote_addr;",
                           "proxy_set_header X-Real-IP $remote_addr;", "proxy_set_header True-Client-IP \"\";"}) {
    EXPECT_NE(conf.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(only(settingsOf(kDeploy / "tidewell.env.example"), "TRUST_PROXY_HEADERS"), "true");
}

}  // namespace
}  // namespace tidewell
