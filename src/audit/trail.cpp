#include "audit/trail.h"

namespace tidewell::audit {
namespace {

db::CreateAuditLogParams rowOf(const Actor& by, const Entry& entry) {
  return db::CreateAuditLogParams{.ActorUserID = by.UserID,
                                  .ActorEmail = by.Email,
                                  .ActorAPIKeyID = by.APIKeyID,
                                  .ActorKeyPrefix = by.KeyPrefix,
                                  .Action = std::string(entry.Action),
                                  .TargetType = std::string(entry.TargetType),
                                  .TargetID = entry.TargetID,
                                  .Summary = entry.Summary,
                                  .ClientAddr = by.ClientAddr};
}

}  // namespace

base::Result<void> Record(const base::Context& ctx, const db::AuditLogRepository& logs, const Actor& by,
                          const Entry& entry) {
  if (auto written = logs.Create(ctx, rowOf(by, entry)); !written) return base::Fail("write audit log", written);
  return {};
}

void RecordAfter(const base::Context& ctx, const db::AuditLogRepository& logs, const base::Logger* logger,
                 const Actor& by, const Entry& entry) {
  auto written = Record(ctx, logs, by, entry);
  if (!written && logger != nullptr) {
    logger->Error("audit log write failed", {{"action", entry.Action}, {"error", written.error().Message()}});
  }
}

base::Result<void> Change(const db::Store& store, const base::Context& ctx, const Actor& by,
                          const std::function<ChangeResult(db::TxStore&)>& change) {
  return store.WithTx(ctx, [&](db::TxStore& tx) -> base::Result<void> {
    auto entry = change(tx);
    if (!entry) return base::Fail(entry.error());
    if (!*entry) return {};
    return Record(ctx, tx.AuditLogs, by, **entry);
  });
}

}  // namespace tidewell::audit
