// The Store: one repository per table family on the shared database handle,
// and WithTx, which runs a function on the same repositories bound to one
// transaction.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "db/api_keys.h"
#include "db/audit_logs.h"
#include "db/database.h"
#include "db/download_stats.h"
#include "db/projects.h"
#include "db/releases.h"
#include "db/users.h"

namespace tidewell::db {

// The repositories on one open transaction; lives only for one WithTx call.
struct TxStore {
  db::Tx& Tx;
  UserRepository Users;
  ProjectRepository Projects;
  TagRepository Tags;
  ReleaseRepository Releases;
  APIKeyRepository APIKeys;
  SessionRepository Sessions;
  AuditLogRepository AuditLogs;
  DownloadStatsRepository DownloadStats;
};

// Built once at start and shared by every request. Copies share the handle.
// A default-constructed Store has no handle: WithTx and HealthCheck then fail
// with "database store is not initialized" and Close does nothing.
struct Store {
  std::shared_ptr<Database> DB;
  UserRepository Users;
  ProjectRepository Projects;
  TagRepository Tags;
  ReleaseRepository Releases;
  APIKeyRepository APIKeys;
  SessionRepository Sessions;
  AuditLogRepository AuditLogs;
  DownloadStatsRepository DownloadStats;

  // Closes the handle: new statements fail at once with ErrDBClosed, the one in
  // progress is waited for (see Database::Close). Nothing to do without a handle.
  void Close() const;

  // Waits for the connection under ctx; its error unchanged.
  [[nodiscard]] base::Result<void> HealthCheck(const base::Context& ctx) const;

  // Runs fn on a TxStore in a deferred transaction bound to ctx, and commits
  // when fn succeeds. fn must use only the TxStore: the plain Store would wait
  // for the connection that the transaction holds. When fn fails, the
  // transaction is rolled back and fn's error returned unchanged (joined with
  // "rollback transaction: %w" if the rollback itself fails); when fn throws,
  // it is rolled back and the exception goes on. Errors: "begin transaction:
  // %w", "commit transaction: %w".
  [[nodiscard]] base::Result<void> WithTx(const base::Context& ctx,
                                          const std::function<base::Result<void>(TxStore&)>& fn) const;
};

// The repositories on db.
[[nodiscard]] Store NewStore(std::shared_ptr<Database> db);

// The repositories on tx.
[[nodiscard]] TxStore newTxStore(Tx& tx);

}  // namespace tidewell::db
