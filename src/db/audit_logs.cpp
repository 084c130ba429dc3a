/*
 * Builds the SQL for the audit trail and runs it: an insert that is read back by id, a lookup by
 * id, and a list paged by descending id. The reads share one column list and one scanner,
 * scanAuditLog, so the two have to agree. List takes its text from listAuditLogsSQL and binds the
 * arguments in the same order, so a new condition has to be added to both.
 */
#include "db/audit_logs.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "db/read_rows.h"
#include "db/scan.h"

namespace tidewell::db {
namespace {

constexpr std::string_view kAuditLogColumns =
    "id, created_at, actor_user_id, actor_email, actor_api_key_id, actor_key_prefix, action, target_type, "
    "target_id, summary, client_addr";

// Both forms hold exactly one placeholder, which keeps the argument positions fixed. An unset
// condition is bound as NULL, so "? IS NULL" is true and filters nothing.
void appendCondition(std::string& sql, bool set, std::string_view condition) {
  sql.append(" AND ").append(set ? condition : "? IS NULL");
}

}  // namespace

std::string listAuditLogsSQL(const AuditLogFilter& filter) {
  std::string sql = std::string("SELECT ").append(kAuditLogColumns).append(" FROM audit_logs WHERE 1");
  appendCondition(sql, filter.ActorUserID.has_value(), "actor_user_id = ?");
  appendCondition(sql, filter.ActorAPIKeyID.has_value(), "actor_api_key_id = ?");
  appendCondition(sql, !filter.Action.empty(), "action = ?");
  appendCondition(sql, !filter.TargetType.empty(), "target_type = ?");
  appendCondition(sql, filter.TargetID.has_value(), "target_id = ?");
  appendCondition(sql, filter.Before.has_value(), "id < ?");
  return sql.append(" ORDER BY id DESC LIMIT ?");
}

base::Result<AuditLog> AuditLogRepository::Create(const base::Context& ctx, const CreateAuditLogParams& params) const {
  auto inserted = q->ExecContext(ctx,
                                 "INSERT INTO audit_logs (actor_user_id, actor_email, actor_api_key_id, "
                                 "actor_key_prefix, action, target_type, target_id, summary, client_addr) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                 params.ActorUserID, params.ActorEmail, params.ActorAPIKeyID, params.ActorKeyPrefix,
                                 params.Action, params.TargetType, params.TargetID, params.Summary, params.ClientAddr);
  if (!inserted) return base::Fail("insert audit log", inserted);
  // Read back because the id and created_at are not among the values given to the insert.
  return GetByID(ctx, inserted->LastInsertId);
}

base::Result<AuditLog> AuditLogRepository::GetByID(const base::Context& ctx, std::int64_t id) const {
  Row row = q->QueryRowContext(
      ctx, std::string("SELECT ").append(kAuditLogColumns).append(" FROM audit_logs WHERE id = ?"), id);
  return lookupRow(scanAuditLog(row), "scan audit log by id");
}

base::Result<AuditLogPage> AuditLogRepository::List(const base::Context& ctx, const AuditLogFilter& filter,
                                                    int limit) const {
  // Zero or a negative limit becomes 1, so a page with more behind it has a last row to take the
  // cursor from.
  limit = std::max(limit, 1);
  const std::string sql = listAuditLogsSQL(filter);
  // Uses the same test for "unset" as listAuditLogsSQL: an empty string yields "? IS NULL" there
  // and has to arrive as NULL here. The view points into filter, which outlives this call.
  const auto text = [](const std::string& value) -> std::optional<std::string_view> {
    if (value.empty()) return std::nullopt;
    return value;
  };
  // One row past the page tells whether an older page exists.
  auto rows = readRows(q->QueryContext(ctx, sql, filter.ActorUserID, filter.ActorAPIKeyID, text(filter.Action),
                                       text(filter.TargetType), filter.TargetID, filter.Before, limit + 1),
                       scanAuditLog, "query audit logs", "scan audit log", "iterate audit logs");
  if (!rows) return base::Fail(rows.error());
  AuditLogPage page;
  // With limit 50 and ids 103 down to 1, the query returns 103 to 53. Row 53 is dropped and the
  // cursor becomes 54; as the condition is id < 54, the next page starts at 53.
  if (rows->size() > static_cast<std::size_t>(limit)) {
    rows->resize(static_cast<std::size_t>(limit));
    page.NextBefore = rows->back().ID;
  }
  page.Entries = std::move(*rows);
  return page;
}

}  // namespace tidewell::db
