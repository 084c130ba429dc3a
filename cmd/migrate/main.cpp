// migrate: brings the database schema up to date and exits. Settings come
// from the environment only; the program takes no arguments.
#include <cstdio>

#include "base/context.h"
#include "config/config.h"
#include "db/database.h"
#include "db/migrate.h"

namespace {

int fail(const tidewell::base::Error& err) {
  std::fprintf(stderr, "tidewell migrate: %s\n", err.Message().c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace tidewell;
  auto cfg = config::Load();
  if (!cfg) return fail(cfg.error());

  const base::Context ctx = base::Context::Background();
  auto db = db::Open(ctx, cfg->SQLitePath);
  if (!db) return fail(db.error());
  // The handle closes the database on the way out.
  if (auto migrated = db::Migrate(ctx, **db, cfg->MigrationsDir); !migrated) return fail(migrated.error());

  std::printf("migrations applied successfully to %s\n", cfg->SQLitePath.c_str());
  std::fflush(stdout);
  return 0;
}
