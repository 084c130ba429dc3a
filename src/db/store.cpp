/*
 * Builds the sets of repositories and runs functions inside a transaction. Both sets have the same
 * repositories and differ only in what these send their statements to: the shared database or one
 * open transaction.
 */
#include "db/store.h"

namespace tidewell::db {

namespace {

base::Error notInitialized() { return base::Error("database store is not initialized"); }

}  // namespace

Store NewStore(std::shared_ptr<Database> db) {
  // Taken before db is moved into the Store, which leaves db empty. The reference stays valid
  // because the Store now owns the same object. db must not be null.
  Database& q = *db;
  return Store{std::move(db),        UserRepository(q),     ProjectRepository(q),
               TagRepository(q),     ReleaseRepository(q),  APIKeyRepository(q),
               SessionRepository(q), AuditLogRepository(q), DownloadStatsRepository(q)};
}

TxStore newTxStore(Tx& tx) {
  return TxStore{tx,
                 UserRepository(tx),
                 ProjectRepository(tx),
                 TagRepository(tx),
                 ReleaseRepository(tx),
                 APIKeyRepository(tx),
                 SessionRepository(tx),
                 AuditLogRepository(tx),
                 DownloadStatsRepository(tx)};
}

void Store::Close() const {
  if (DB) DB->Close();
}

base::Result<void> Store::HealthCheck(const base::Context& ctx) const {
  if (!DB) return base::Fail(notInitialized());
  return DB->Ping(ctx);
}

base::Result<void> Store::WithTx(const base::Context& ctx,
                                 const std::function<base::Result<void>(TxStore&)>& fn) const {
  if (!DB) return base::Fail(notInitialized());
  auto tx = DB->BeginTx(ctx);
  if (!tx) return base::Fail("begin transaction", tx);
  TxStore store = newTxStore(*tx);
  base::Result<void> result;
  try {
    result = fn(store);
  } catch (...) {
    // Gives up the transaction before the exception leaves, so the connection is free for whoever
    // catches it.
    tx->Rollback();
    throw;
  }
  if (!result) {
    auto rolledBack = tx->Rollback();
    // ErrTxDone means that the transaction had already ended, for instance because ctx was
    // cancelled, so nothing is left to undo and fn's error stands alone.
    if (rolledBack || base::Is(rolledBack.error(), ErrTxDone)) return result;
    return base::Fail(base::Join(result.error(), base::Wrap("rollback transaction", rolledBack.error())));
  }
  if (auto committed = tx->Commit(); !committed) return base::Fail("commit transaction", committed);
  return {};
}

}  // namespace tidewell::db
