// A database in a temporary directory with the real migrations applied.
#pragma once

#include <filesystem>
#include <memory>

#include "db/database.h"
#include "db/store.h"
#include "support/temp_dir.h"

namespace tidewell::testing {

// The directory of the migration files in the source tree.
[[nodiscard]] std::filesystem::path MigrationsDir();

class TestDatabase {
 public:
  // Opens dir/db.sqlite and applies the migrations; throws on failure.
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  [[nodiscard]] db::Database& DB() const { return *store_.DB; }
  [[nodiscard]] const db::Store& Store() const { return store_; }
  [[nodiscard]] const std::filesystem::path& Dir() const { return dir_.Path(); }

 private:
  TempDir dir_;
  db::Store store_;
};

}  // namespace tidewell::testing
