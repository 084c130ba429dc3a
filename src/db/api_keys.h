// Client API keys and their project and tag rules.
#pragma once

#include "db/querier.h"

namespace tidewell::db {

class APIKeyRepository {
 public:
  APIKeyRepository() = default;
  explicit APIKeyRepository(querier& on) : q(&on) {}

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
