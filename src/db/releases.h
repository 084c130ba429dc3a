// Uploaded artifacts of the projects (table releases).
#pragma once

#include "db/querier.h"

namespace tidewell::db {

class ReleaseRepository {
 public:
  ReleaseRepository() = default;
  explicit ReleaseRepository(querier& on) : q(&on) {}

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
