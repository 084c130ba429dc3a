/*
 * Prepares what a server program needs before a test talks to it: environment entries, a migrated
 * database with one API key, and a probe for its listener. The environment and the seeding use the
 * same migrations directory, and must be given the same data directory for the key to be found.
 */
#include "support/server_program.h"

#include <unistd.h>

#include <stdexcept>

#include "apikeys/service.h"
#include "base/context.h"
#include "db/database.h"
#include "db/migrate.h"
#include "db/store.h"
#include "support/http_client.h"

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
  // The schema has to exist before the key can be stored.
  if (auto migrated = db::Migrate(ctx, **opened, kSource + "/migrations"); !migrated) {
    throw std::runtime_error(migrated.error().Message());
  }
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

bool WaitUntilListening(int port) {
  // 200 attempts with 10 ms pauses make up the two seconds. The probe's constructor throws while
  // nothing accepts, and its destructor closes the connection.
  for (int i = 0; i < 200; ++i) {
    try {
      HttpClient probe(port);
      return true;
    } catch (const std::exception&) {
      usleep(10000);
    }
  }
  return false;
}

std::string UnrepeatedBytes(std::size_t n, std::uint64_t seed) {
  std::string data(n, '\0');
  for (char& c : data) {
    // A xorshift step, so the same seed gives the same bytes. The seed must not be 0, which these
    // steps would leave at 0.
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    c = static_cast<char>(seed >> 56);
  }
  return data;
}

}  // namespace tidewell::testing
