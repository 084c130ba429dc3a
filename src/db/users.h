// Operators and their admin sessions (tables users and sessions).
#pragma once

#include "db/querier.h"

namespace tidewell::db {

class UserRepository {
 public:
  UserRepository() = default;
  explicit UserRepository(querier& on) : q(&on) {}

 private:
  querier* q = nullptr;
};

class SessionRepository {
 public:
  SessionRepository() = default;
  explicit SessionRepository(querier& on) : q(&on) {}

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
