// The server program, run as a process: start-up failures, signals and shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// The source tree, a macro set by the build. Servers run in a temporary directory, so migrations,
// templates and static files are named from here.
const std::string kSource = TW_SOURCE_DIR;

// A connected socket to 127.0.0.1:port, or -1.
int dial(int port) {
  // The caller closes the returned descriptor. Close-on-exec keeps server processes started later
  // from inheriting the connection.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the bytes, so the loop drops what was sent and goes on. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would kill the test program.
// Errors end the loop silently; the caller notices them in the answer.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Settings for a server on a free loopback port with its data in dir.
std::vector<std::string> serverEnv(const fs::path& dir, int port, std::vector<std::string> extra = {}) {
  std::vector<std::string> env = {
      "APP_ADDR=127.0.0.1:" + std::to_string(port), "DATA_DIR=" + (dir / "data").string(),
      "MIGRATIONS_DIR=" + kSource + "/migrations",  "TEMPLATES_DIR=" + kSource + "/web/templates",
      "STATIC_DIR=" + kSource + "/web/static",
  };
  // A later setting replaces an earlier one of the same name: getenv would see the first.
  for (const std::string& setting : extra) {
    // The name keeps its '=', so STATIC_DIR= cannot match a longer name that begins the same way.
    // Each setting needs that '=': without one, npos + 1 wraps to 0 and the empty name would match
    // every entry.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(setting);
  }
  return env;
}

TEST(ServerProgram, SigtermShutsDownCleanly) {
  testing::TempDir dir;
  // What a crashed run left in the spool directory goes at start.
  const fs::path stale = dir.Write("data/tmp/multipart-stale", "partial upload");
  const int port = testing::FreePort();
  testing::ChildProcess server("server", dir.Path(), serverEnv(dir.Path(), port));
  ASSERT_TRUE(server.WaitForOutput("starting server")) << server.Err();
  int fd = -1;
  // The log line precedes the listening socket, so the connection is tried up to 200 times, 10 ms
  // apart, about two seconds in all.
  for (int i = 0; i < 200 && fd < 0; ++i) {
    fd = dial(port);
    if (fd < 0) usleep(10000);
  }
  ASSERT_GE(fd, 0) << "server does not listen";
  // The leftover file is gone but its directory is there, ready for new uploads.
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::is_directory(stale.parent_path()));
  // Connection: close makes the server end the connection after its answer; the read loop below
  // runs until then and would otherwise wait on an idle connection.
  sendAll(fd, "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  char buf[4096];
  std::string answer;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  // Read after Wait, so the lines written during shutdown are included.
  const std::string out = server.Out();
  EXPECT_NE(out.find("msg=\"starting server\" addr=127.0.0.1:" + std::to_string(port)), std::string::npos) << out;
  EXPECT_NE(out.find("msg=\"shutting down server\""), std::string::npos) << out;
  EXPECT_NE(out.find("path=/healthz status=200"), std::string::npos) << out;
  EXPECT_EQ(server.Err(), "");
}

TEST(ServerProgram, ShutdownDeadlinePassingWithARequestInProgressExitsWithError) {
  testing::TempDir dir;
  // A download the client never reads keeps its request in progress.
  dir.Write("static/big.bin", std::string(64 << 20, 'x'));
  const int port = testing::FreePort();
  // The 64 MiB file is far more than the socket buffers hold, so the server cannot finish sending
  // while the client does not read. The 200 ms limit makes the shutdown give up soon.
  testing::ChildProcess server(
      "server", dir.Path(),
      serverEnv(dir.Path(), port, {"STATIC_DIR=" + (dir.Path() / "static").string(), "APP_SHUTDOWN_TIMEOUT=200ms"}));
  ASSERT_TRUE(server.WaitForOutput("starting server")) << server.Err();
  int fd = -1;
  for (int i = 0; i < 200 && fd < 0; ++i) {
    fd = dial(port);
    if (fd < 0) usleep(10000);
  }
  ASSERT_GE(fd, 0);
  sendAll(fd, "GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  // Gives the server time to begin the download. A signal before that would find no request in
  // progress, and the shutdown would succeed.
  usleep(200000);
  server.Signal(SIGINT);
  // The socket stays open until the server has exited: closing it earlier would end the request
  // and spoil the case.
  EXPECT_EQ(server.Wait(), 1);
  ::close(fd);
  EXPECT_EQ(server.Err(), "tidewell: shutdown server: context deadline exceeded\n");
}

TEST(ServerProgram, AddressInUseFailsAfterStartingServer) {
  testing::TempDir dir;
  const int port = testing::FreePort();
  testing::ChildProcess first("server", dir.Path(), serverEnv(dir.Path(), port));
  ASSERT_TRUE(first.WaitForOutput("starting server"));
  int fd = -1;
  for (int i = 0; i < 200 && fd < 0; ++i) {
    fd = dial(port);
    if (fd < 0) usleep(10000);
  }
  // The first server must hold the port before the second starts, or the second could win it. The
  // probe connection has then done its work and is closed.
  ASSERT_GE(fd, 0);
  ::close(fd);

  const testing::Outcome second = testing::RunProgram("server", dir.Path(), serverEnv(dir.Path(), port));
  EXPECT_EQ(second.status, 1);
  // The message is logged before the port is bound, so it appears in a run that fails to listen
  // too.
  EXPECT_NE(second.out.find("msg=\"starting server\""), std::string::npos) << second.out;
  EXPECT_NE(second.err.find("address already in use"), std::string::npos) << second.err;
  EXPECT_EQ(second.err.rfind("tidewell: ", 0), 0u) << second.err;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

TEST(ServerProgram, BrokenMigrationStopsBeforeListening) {
  testing::TempDir dir;
  // The statement breaks off inside its column list, so SQLite rejects it.
  dir.Write("migrations/001_bad.sql", "CREATE TABLE broken (;");
  const int port = testing::FreePort();
  const testing::Outcome o = testing::RunProgram(
      "server", dir.Path(), serverEnv(dir.Path(), port, {"MIGRATIONS_DIR=" + (dir.Path() / "migrations").string()}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("tidewell: apply migrations: execute migration 001_bad.sql: ", 0), 0u) << o.err;
  // Nothing on standard output means that start-up ended before the "starting server" line. The
  // data directory below is there because it is made before the migrations run.
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(fs::is_directory(dir.Path() / "data"));
  EXPECT_LT(dial(port), 0);
}

TEST(ServerProgram, StartupFailuresNameTheirStep) {
  // The rows also fix the order of start-up. With templates missing and the spool directory
  // blocked, the renderer error must win, so the renderer comes first. The signing key rows expect
  // empty output at the default log level, so the key is loaded before anything is logged.
  // dataDirCreated is false just for the invalid setting, which is refused before the directory is
  // made.
  const struct {
    const char* name;
    std::vector<std::string> extra;
    const char* wantPrefix;
    bool dataDirCreated;
    std::vector<std::string> files = {};  // empty files written below the temporary directory first
  } cases[] = {
      {"invalid setting", {"SESSION_TTL=0s"}, "tidewell: SESSION_TTL must be greater than zero\n", false},
      {"templates missing", {"TEMPLATES_DIR=/nonexistent/templates"}, "tidewell: create renderer: ", true},
      // A regular file where DATA_DIR/tmp goes.
      {"templates missing and spool dir blocked",
       {"TEMPLATES_DIR=/nonexistent/templates"},
       "tidewell: create renderer: ",
       true,
       {"data/tmp"}},
      // Quiet logger: the bootstrap notice comes before these steps.
      {"spool dir blocked", {"APP_LOG_LEVEL=error"}, "tidewell: create spool dir: ", true, {"data/tmp"}},
      // A file where .orphans goes, and one file to move there; its message comes before the spool dir's.
      {"orphan cannot be moved aside",
       {"APP_LOG_LEVEL=error"},
       "tidewell: move aside orphan artifacts: move orphan artifact aside: create orphan directory: mkdir ",
       true,
       {"data/artifacts/.orphans", "data/artifacts/stray.bin", "data/tmp"}},
      {"signing key missing", {"SIGNING_KEY_FILE=missing.key"}, "tidewell: load signing key: signing key", true},
      {"signing key file not a key",
       {"SIGNING_KEY_FILE=empty.key"},
       "tidewell: load signing key: signing key",
       true,
       {"empty.key"}},
      // A file where the generated key's directory goes.
      {"signing key directory blocked",
       {"SIGNING_KEY_GENERATE=true"},
       "tidewell: load signing key: ",
       true,
       {"data/keys"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // Written before the server runs, so that the files already stand where it wants to make
    // directories.
    for (const std::string& file : c.files) dir.Write(file, "");
    const testing::Outcome o =
        testing::RunProgram("server", dir.Path(), serverEnv(dir.Path(), testing::FreePort(), c.extra));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind(c.wantPrefix, 0), 0u) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(fs::exists(dir.Path() / "data"), c.dataDirCreated);
  }
}

// The database and the artifacts must not be reachable as static files, whether
// the setting names a place below STATIC_DIR or a link leads there.
TEST(ServerProgram, RefusesDataBelowTheStaticFiles) {
  testing::TempDir dir;
  fs::create_directories(dir.Path() / "web/static");
  // public leads to web/static, so public/data looks like a separate place but resolves to
  // web/static/data. Comparing the paths as text would miss it.
  fs::create_directory_symlink(dir.Path() / "web/static", dir.Path() / "public");
  // Relative settings start at the temporary directory, where the server runs. The SQLITE_PATH
  // rows keep the default DATA_DIR, which lies outside, so the database path alone must cause the
  // refusal.
  const struct {
    const char* name;
    std::string setting;
    const char* want;
  } cases[] = {
      {"data dir through a link", "DATA_DIR=public/data", "tidewell: DATA_DIR must be outside STATIC_DIR\n"},
      {"database alone", "SQLITE_PATH=web/static/db.sqlite", "tidewell: SQLITE_PATH must be outside STATIC_DIR\n"},
      {"database through a link", "SQLITE_PATH=public/db.sqlite", "tidewell: SQLITE_PATH must be outside STATIC_DIR\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server that starts anyway is stopped by the short wait.
    testing::ChildProcess server("server", dir.Path(),
                                 serverEnv(dir.Path(), testing::FreePort(), {c.setting, "STATIC_DIR=web/static"}));
    EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 1);
    EXPECT_EQ(server.Err(), c.want);
    EXPECT_EQ(server.Out(), "");
    // The refusal must come before anything is created, neither a database among the static files
    // nor the default data directory.
    EXPECT_TRUE(fs::is_empty(dir.Path() / "web/static"));
    EXPECT_FALSE(fs::exists(dir.Path() / "data"));
  }
}

}  // namespace
}  // namespace tidewell
