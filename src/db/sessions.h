// Admin sessions (table sessions). Only hashes of session tokens reach this layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"
#include "db/records.h"

namespace tidewell::db {

struct CreateSessionParams {
  std::int64_t UserID = 0;
  std::string TokenHash;
  base::Time ExpiresAt;
  std::string IPAddress;
  std::string UserAgent;
};

class SessionRepository {
 public:
  SessionRepository() = default;
  explicit SessionRepository(querier& on) : q(&on) {}

  // Inserts the session with the values unchanged (created_at by default,
  // last_seen_at and invalidated_at NULL) and returns GetByID of it. Errors:
  // "insert session: %w" (a missing user included), "load inserted session id: %w".
  [[nodiscard]] base::Result<Session> Create(const base::Context& ctx, const CreateSessionParams& params) const;

  // The session with that id, whatever its state. ErrNotFound unwrapped; "scan session by id: %w".
  [[nodiscard]] base::Result<Session> GetByID(const base::Context& ctx, std::int64_t id) const;

  // The first session whose token_hash equals tokenHash byte for byte, that is
  // not invalidated, whose expires_at text is later than now's, and whose user
  // is active; with that user. Writes nothing. ErrNotFound;
  // "scan active session by token hash: %w".
  [[nodiscard]] base::Result<SessionWithUser> GetActiveWithUserByTokenHash(const base::Context& ctx,
                                                                           const std::string& tokenHash,
                                                                           base::Time now) const;

  // Stamps last_seen_at. ErrNotFound for an unknown id; "update session last_seen_at: %w".
  [[nodiscard]] base::Result<void> Touch(const base::Context& ctx, std::int64_t sessionID, base::Time seenAt) const;

  // Stamps invalidated_at on every not yet invalidated session with that hash;
  // an earlier stamp is never overwritten. ErrNotFound when nothing changed;
  // "invalidate session by token hash: %w".
  [[nodiscard]] base::Result<void> InvalidateByTokenHash(const base::Context& ctx, const std::string& tokenHash,
                                                         base::Time invalidatedAt) const;

  // Stamps invalidated_at on every not yet invalidated session of the user but
  // the one with id keepSessionID (when given) and returns how many it
  // stamped; 0 is no error. Error: "invalidate user sessions: %w".
  [[nodiscard]] base::Result<std::int64_t> InvalidateAllForUser(
      const base::Context& ctx, std::int64_t userID, base::Time invalidatedAt,
      std::optional<std::int64_t> keepSessionID = std::nullopt) const;

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
