/*
 * Prepares and starts the server program for tests. SeedFullKey fills a data directory before a
 * server uses it, and ServerEnv builds the settings that point a server at such a directory.
 * StartServer picks a port, launches the child, waits for its startup message and then polls the
 * kernel's socket tables until that very process holds the listener.
 */
#include "support/server_program.h"

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "apikeys/service.h"
#include "base/context.h"
#include "db/database.h"
#include "db/migrate.h"
#include "db/store.h"

namespace tidewell::testing {

namespace {

const std::string kSource = TW_SOURCE_DIR;

}  // namespace

std::vector<std::string> ServerEnv(int port, const std::filesystem::path& dataDir) {
  return {"APP_ADDR=127.0.0.1:" + std::to_string(port), "DATA_DIR=" + dataDir.string(),
          "MIGRATIONS_DIR=" + kSource + "/migrations", "TEMPLATES_DIR=" + kSource + "/web/templates",
          "STATIC_DIR=" + kSource + "/web/static"};
}

std::string SeedFullKey(const std::filesystem::path& dataDir) {
  const base::Context ctx = base::Context::Background();
  std::filesystem::create_directories(dataDir);
  auto opened = db::Open(ctx, (dataDir / "db.sqlite").string());
  if (!opened) throw std::runtime_error(opened.error().Message());
  if (auto migrated = db::Migrate(ctx, **opened, kSource + "/migrations"); !migrated) {
    throw std::runtime_error(migrated.error().Message());
  }
  // The migrations have to run before this move, which hands the open database over to the store.
  db::Store store = db::NewStore(std::move(*opened));
  apikeys::CreateParams key;
  key.Name = "build pipeline";
  key.ScopeMode = {db::ScopeMode::AllProjects};
  key.CanDownload = key.CanUpload = key.CanDelete = key.CanManageProjects = true;
  auto created = apikeys::NewService(store).Create(ctx, key, {});
  if (!created) throw std::runtime_error(created.error().Message());
  store.Close();
  return created->RawKey;
}

namespace {

// Whether pid holds a socket listening on port: the inodes of the LISTEN
// entries for port in the kernel's tables, looked for among pid's descriptors.
bool listensOn(pid_t pid, int port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds column titles, so it is read and dropped.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const std::size_t colon = local.rfind(':');
      // State 0A is LISTEN in these tables; connections that merely use the port are passed over.
      if (state != "0A" || colon == std::string::npos) continue;
      // The port is hexadecimal after the last colon: 0100007F:1F90 gives 1F90, which is 8080.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  if (inodes.empty()) return false;
  std::error_code ec;
  // If the child is gone, opening its directory sets ec and the loop has no entries, so the answer
  // is false.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // The link reads like socket:[12345]: 8 characters are cut in front and the closing bracket
    // behind, 14 - 9 = 5 remain, giving 12345.
    if (target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

}  // namespace

bool WaitUntilListening(int port, pid_t owner) {
  for (int i = 0; i < 200; ++i) {
    if (listensOn(owner, port)) return true;
    usleep(10000);
  }
  return false;
}

std::unique_ptr<ChildProcess> StartServer(const std::filesystem::path& workDir,
                                          const std::function<std::vector<std::string>(int port)>& env, int* port) {
  std::string err;
  for (int attempt = 0; attempt < 5; ++attempt) {
    *port = FreePort();
    auto server = std::make_unique<ChildProcess>("server", workDir, env(*port));
    if (!server->WaitForOutput("starting server")) throw std::runtime_error("server did not start: " + server->Err());
    if (WaitUntilListening(*port, server->Pid())) return server;
    // Kept for the final exception, because server is destroyed at the end of this pass, which
    // also kills the child before the next port is tried.
    err = server->Err();
  }
  throw std::runtime_error("server does not listen: " + err);
}

std::string UnrepeatedBytes(std::size_t n, std::uint64_t seed) {
  std::string data(n, '\0');
  for (char& c : data) {
    // A xorshift step: the same seed gives the same bytes again. The seed must not be zero, since
    // shifts and xors keep zero at zero and every byte would be equal.
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    c = static_cast<char>(seed >> 56);
  }
  return data;
}

}  // namespace tidewell::testing
