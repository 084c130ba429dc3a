/*
 * Builds a migrated database in a temporary directory, hands it to a store, and closes that store
 * on destruction.
 */
#include "support/test_database.h"

#include <stdexcept>

#include "db/migrate.h"

namespace tidewell::testing {

std::filesystem::path MigrationsDir() { return std::filesystem::path(TW_SOURCE_DIR) / "migrations"; }

TestDatabase::TestDatabase() {
  const base::Context ctx = base::Context::Background();
  auto opened = db::Open(ctx, (dir_.Path() / "db.sqlite").string());
  if (!opened) throw std::runtime_error(opened.error().Message());
  if (auto migrated = db::Migrate(ctx, **opened, MigrationsDir().string()); !migrated) {
    throw std::runtime_error(migrated.error().Message());
  }
  store_ = db::NewStore(std::move(*opened));
}

// dir_ is declared before store_ and so destroyed after it; the store is closed while dir_ still
// exists.
TestDatabase::~TestDatabase() { store_.Close(); }

}  // namespace tidewell::testing
