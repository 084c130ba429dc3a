// The audit trail (table audit_logs): rows are appended and listed, never
// changed; the schema refuses updates and deletes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"
#include "db/records.h"

namespace tidewell::db {

// Entries on one page of the audit list.
inline constexpr int kAuditLogPageSize = 50;

// One entry; created_at is the insertion time. Give at most one kind of actor.
struct CreateAuditLogParams {
  std::optional<std::int64_t> ActorUserID{};
  std::string ActorEmail{};
  std::optional<std::int64_t> ActorAPIKeyID{};
  std::string ActorKeyPrefix{};
  std::string Action{};
  std::string TargetType{};
  std::optional<std::int64_t> TargetID{};
  std::string Summary = "{}";  // a JSON object
  std::string ClientAddr{};
};

// Which entries a list holds: every condition that is set must match. Before
// is the cursor of keyset paging: only entries with a smaller id. A target id
// goes with its type: the index serves the two together.
struct AuditLogFilter {
  std::optional<std::int64_t> ActorUserID{};
  std::optional<std::int64_t> ActorAPIKeyID{};
  std::string Action{};      // "" for any
  std::string TargetType{};  // "" for any
  std::optional<std::int64_t> TargetID{};
  std::optional<std::int64_t> Before{};
};

// One page, newest first; NextBefore is the cursor of the next (older) page,
// absent on the last one.
struct AuditLogPage {
  std::vector<AuditLog> Entries;
  std::optional<std::int64_t> NextBefore;
};

// The statement List runs for filter: a comparison for each condition that is
// set, so that its index serves it, and a "? IS NULL" for each other one, so
// that every shape takes the same seven arguments (the six conditions in
// field order, NULL when unset, then the row limit).
[[nodiscard]] std::string listAuditLogsSQL(const AuditLogFilter& filter);

class AuditLogRepository {
 public:
  AuditLogRepository() = default;
  explicit AuditLogRepository(querier& on) : q(&on) {}

  // Appends the entry and returns it as stored. On a transaction's querier it
  // commits or rolls back with the rest of the transaction. Errors: "insert
  // audit log: %w" (both actor ids given break a CHECK), or GetByID's.
  [[nodiscard]] base::Result<AuditLog> Create(const base::Context& ctx, const CreateAuditLogParams& params) const;

  // ErrNotFound, or "scan audit log by id: %w".
  [[nodiscard]] base::Result<AuditLog> GetByID(const base::Context& ctx, std::int64_t id) const;

  // Up to limit (at least 1) entries matching filter, highest id (newest) first. Keyset
  // paging on the id: a page costs its own rows however deep it lies, and
  // entries written meanwhile never shift a later page. Errors: "query audit
  // logs: %w", "scan audit log: %w", "iterate audit logs: %w".
  [[nodiscard]] base::Result<AuditLogPage> List(const base::Context& ctx, const AuditLogFilter& filter,
                                                int limit = kAuditLogPageSize) const;

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
