// Reserved for an audit trail; it has no operations yet.
#pragma once

#include "db/querier.h"

namespace tidewell::db {

class AuditLogRepository {
 public:
  AuditLogRepository() = default;
  explicit AuditLogRepository(querier& on) : q(&on) {}

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
