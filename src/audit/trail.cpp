/*
 * Turns an actor and an entry into one audit log row and writes it, either inside a caller's
 * transaction or on its own. Change opens the transaction, runs the caller's work and hands the
 * resulting entry to Record. Record and RecordAfter share insert and logFailure, so the row and
 * the log line have the same form on both paths.
 */
#include "audit/trail.h"

namespace tidewell::audit {
namespace {

// Action and TargetType are views in the entry and are copied into strings here, so the row owns
// its text.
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

// The insert alone; its callers name the step as "write audit log".
base::Result<void> insert(const base::Context& ctx, const db::AuditLogRepository& logs, const Actor& by,
                          const Entry& entry) {
  if (auto created = logs.Create(ctx, rowOf(by, entry)); !created) return base::Fail(created.error());
  return {};
}

void logFailure(const base::Logger* logger, const Entry& entry, const base::Error& cause) {
  if (logger == nullptr) return;
  logger->Error("audit log write failed",
                {{"action", entry.Action}, {"error", base::Wrap("write audit log", cause).Message()}});
}

}  // namespace

base::Result<void> Record(const base::Context& ctx, db::TxStore& tx, const base::Logger* logger, const Actor& by,
                          const Entry& entry) {
  // The result has two levels: a failed attempt means the transaction is lost, while a successful
  // one may still hold the insert's error, which the savepoint has undone. The first is returned,
  // the second only logged.
  auto attempt = tx.Tx.Savepoint(ctx, [&] { return insert(ctx, tx.AuditLogs, by, entry); });
  if (!attempt) return base::Fail("write audit log", attempt);
  if (*attempt) logFailure(logger, entry, **attempt);
  return {};
}

void RecordAfter(const base::Context& ctx, const db::AuditLogRepository& logs, const base::Logger* logger,
                 const Actor& by, const Entry& entry) {
  if (auto written = insert(ctx, logs, by, entry); !written) logFailure(logger, entry, written.error());
}

base::Result<void> Change(const db::Store& store, const base::Context& ctx, const base::Logger* logger, const Actor& by,
                          const std::function<ChangeResult(db::TxStore&)>& change) {
  return store.WithTx(ctx, [&](db::TxStore& tx) -> base::Result<void> {
    auto entry = change(tx);
    if (!entry) return base::Fail(entry.error());
    // No entry still counts as success, so the transaction commits without an audit row.
    if (!*entry) return {};
    return Record(ctx, tx, logger, by, **entry);
  });
}

}  // namespace tidewell::audit
