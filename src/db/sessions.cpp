/*
 * Stores and looks up login sessions through a querier, which may be the database handle or an
 * open transaction. Reads pass one row to the scan functions and then to lookupRow, which
 * separates a missing row from other failures. Writes judge their outcome by the number of
 * affected rows. A session is ended by stamping invalidated_at, not by deleting its row, and the
 * active lookup filters on that column.
 */
#include "db/sessions.h"

#include "db/errors.h"
#include "db/read_rows.h"
#include "db/scan.h"

namespace tidewell::db {
namespace {

// The order must match what scanSession reads. The joined query below writes its own list, because
// id and created_at exist in both tables there and need a prefix.
constexpr std::string_view kSessionColumns =
    "id, user_id, token_hash, expires_at, last_seen_at, invalidated_at, ip_address, user_agent, created_at";

}  // namespace

base::Result<Session> SessionRepository::Create(const base::Context& ctx, const CreateSessionParams& params) const {
  auto inserted = q->ExecContext(
      ctx, "INSERT INTO sessions (user_id, token_hash, expires_at, ip_address, user_agent) VALUES (?, ?, ?, ?, ?)",
      params.UserID, params.TokenHash, params.ExpiresAt, params.IPAddress, params.UserAgent);
  if (!inserted) return base::Fail("insert session", inserted);
  // A statement can succeed without yielding a usable id, and reading back id 0 would end in a
  // misleading "not found".
  if (inserted->LastInsertId <= 0) {
    return base::Fail(base::Wrap("load inserted session id", base::Error("no row id after insert")));
  }
  // Reads the row back so that the result carries values set by the database, such as created_at.
  return GetByID(ctx, inserted->LastInsertId);
}

base::Result<Session> SessionRepository::GetByID(const base::Context& ctx, std::int64_t id) const {
  Row row =
      q->QueryRowContext(ctx, std::string("SELECT ").append(kSessionColumns).append(" FROM sessions WHERE id = ?"), id);
  return lookupRow(scanSession(row), "scan session by id");
}

// The comparison is strict: a session that expires at 09:05:07 is found at 09:05:06 but no longer
// at 09:05:07. Should two rows share a hash, the lowest id that passes the filter wins.
base::Result<SessionWithUser> SessionRepository::GetActiveWithUserByTokenHash(const base::Context& ctx,
                                                                              const std::string& tokenHash,
                                                                              base::Time now) const {
  // Expiry is compared as timestamp text: the fixed-width UTC form sorts as time does.
  Row row = q->QueryRowContext(
      ctx,
      "SELECT s.id, s.user_id, s.token_hash, s.expires_at, s.last_seen_at, s.invalidated_at, s.ip_address, "
      "s.user_agent, s.created_at, "
      "u.id, u.email, u.password_hash, u.role, u.is_active, u.created_at, u.updated_at, u.last_login_at "
      "FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.token_hash = ? AND s.invalidated_at IS NULL AND s.expires_at > ? AND u.is_active = 1 "
      "ORDER BY s.id LIMIT 1",
      tokenHash, now);
  return lookupRow(scanSessionWithUser(row), "scan active session by token hash");
}

base::Result<void> SessionRepository::Touch(const base::Context& ctx, std::int64_t sessionID, base::Time seenAt) const {
  auto updated = q->ExecContext(ctx, "UPDATE sessions SET last_seen_at = ? WHERE id = ?", seenAt, sessionID);
  if (!updated) return base::Fail("update session last_seen_at", updated);
  // SQLite counts matched rows even when the value stays the same, so repeating a stamp is no
  // error. Ended and expired sessions are stamped too, as only the id is checked.
  if (updated->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

base::Result<void> SessionRepository::InvalidateByTokenHash(const base::Context& ctx, const std::string& tokenHash,
                                                            base::Time invalidatedAt) const {
  auto updated =
      q->ExecContext(ctx, "UPDATE sessions SET invalidated_at = ? WHERE token_hash = ? AND invalidated_at IS NULL",
                     invalidatedAt, tokenHash);
  if (!updated) return base::Fail("invalidate session by token hash", updated);
  // A second call with the same hash finds only stamped rows and therefore ends here.
  if (updated->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

// The substitute for a missing id must be a number: comparing id <> NULL is never true in SQL, so
// binding NULL would end no session at all.
base::Result<std::int64_t> SessionRepository::InvalidateAllForUser(const base::Context& ctx, std::int64_t userID,
                                                                   base::Time invalidatedAt,
                                                                   std::optional<std::int64_t> keepSessionID) const {
  // A kept id of 0 matches no row, so one statement serves both forms.
  auto updated = q->ExecContext(
      ctx, "UPDATE sessions SET invalidated_at = ? WHERE user_id = ? AND invalidated_at IS NULL AND id <> ?",
      invalidatedAt, userID, keepSessionID.value_or(0));
  if (!updated) return base::Fail("invalidate user sessions", updated);
  return updated->RowsAffected;
}

}  // namespace tidewell::db
