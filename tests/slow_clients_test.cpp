// The server program under clients that send their request bodies slowly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSource = TW_SOURCE_DIR;

// The thread count of process pid, from the kernel.
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// A client of 127.0.0.1:port, waiting up to two seconds for the listener: the
// start-up line comes just before the server accepts.
std::unique_ptr<testing::HttpClient> connectTo(int port) {
  for (int attempt = 0;; ++attempt) {
    try {
      return std::make_unique<testing::HttpClient>(port);
    } catch (const std::exception&) {
      if (attempt >= 200) throw;
      std::this_thread::sleep_for(10ms);
    }
  }
}

TEST(SlowClients, TricklingSignInBodiesHoldNoThreadAndHealthStaysQuick) {
  testing::TempDir dir;
  const int port = testing::FreePort();
  // No whole-request limit, as for large uploads: only the pause between reads is bounded.
  testing::ChildProcess server(
      "server", dir.Path(),
      {"APP_ADDR=127.0.0.1:" + std::to_string(port), "DATA_DIR=" + (dir.Path() / "data").string(),
       "MIGRATIONS_DIR=" + kSource + "/migrations", "TEMPLATES_DIR=" + kSource + "/web/templates",
       "STATIC_DIR=" + kSource + "/web/static", "APP_READ_TIMEOUT=0", "APP_BODY_IDLE_TIMEOUT=500ms"});
  ASSERT_TRUE(server.WaitForOutput("starting server")) << server.Err();
  const auto health = connectTo(port);
  ASSERT_TRUE(health->Do("GET", "/healthz"));
  const int before = threadsOf(server.Pid());

  constexpr int kSlow = 200;
  std::vector<std::unique_ptr<testing::HttpClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<testing::HttpClient>(port));
    ASSERT_TRUE(
        slow.back()->Send("POST /admin/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 1000000\r\n\r\ne"));
  }
  // Time enough for a server that blocks a thread per body to add threads for them.
  std::this_thread::sleep_for(200ms);
  auto answer = health->Do("GET", "/healthz");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->Status, 200);
  // A thread per body would be kSlow more. On a loaded machine a handler may be
  // descheduled for longer than the sweep interval before it pauses, and the
  // server then adds a thread for it, so only a fraction is allowed.
  EXPECT_LE(threadsOf(server.Pid()), before + kSlow / 4);

  // A body that stops for longer than the idle limit is refused, and the answer still arrives.
  auto refused = slow.front()->ReadResponse();
  ASSERT_TRUE(refused) << refused.error().Message();
  EXPECT_EQ(refused->Status, 403);
  EXPECT_EQ(refused->Header.Get("Connection"), "close");
}

}  // namespace
}  // namespace tidewell
