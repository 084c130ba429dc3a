// The API key service: issues client keys (only their hash and display prefix
// are stored), keeps a key's access rules in step with its scope mode, turns
// a presented key into the authenticated key of a request, and answers
// permission and visibility questions. Knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "apikeys/auth_state.h"
#include "apikeys/params.h"
#include "apikeys/permission.h"
#include "audit/trail.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "db/records.h"
#include "db/store.h"

namespace tidewell::apikeys {

// A presented key that is empty, was never issued, is inactive or expired:
// "api key unauthenticated". Compare with base::Is.
extern const base::Error ErrUnauthenticated;

// Attempts at drawing a key whose hash is not taken yet.
inline constexpr int createRetryLimit = 4;

// A new key as stored, and the raw key that only this answer ever holds.
// AlreadyCreated: the create token had made APIKey before; nothing was stored
// now and RawKey is empty (the raw key is never available again).
struct CreateResult {
  db::APIKey APIKey;
  std::string RawKey;
  bool AlreadyCreated = false;
};

// Bytes of randomness in a create token.
inline constexpr std::size_t createTokenBytes = 32;

// Shared by all requests; it has no mutable state of its own.
class Service {
 public:
  // Validates (the normalizeCreateParams errors, unchanged), draws a key and
  // stores it active with its rules and its audit entry by `by` in one
  // transaction. With a CreateToken that made a key already, the same
  // transaction answers that key (AlreadyCreated) and stores nothing. A taken hash draws again, up to createRetryLimit
  // times, then fails with "create api key: could not generate a unique key". Errors: generateAPIKey's unchanged,
  // "create api key: %w" (a rule naming a missing project or tag keeps the foreign-key text).
  [[nodiscard]] base::Result<CreateResult> Create(const base::Context& ctx, const CreateParams& params,
                                                  const audit::Actor& by) const;

  // Validates, then changes the key's settings, replaces its rules and
  // records what changed in one transaction; the raw key, active state and
  // creator stay. Returns the key read again after the commit. ErrNotFound (no
  // prefix) for an unknown id; otherwise "update api key: %w".
  [[nodiscard]] base::Result<db::APIKey> Update(const base::Context& ctx, std::int64_t id, const UpdateParams& params,
                                                const audit::Actor& by) const;

  // Activates or revokes the key and records it in one transaction.
  // ErrNotFound for an unknown id; otherwise the repositories' errors.
  [[nodiscard]] base::Result<void> SetActive(const base::Context& ctx, std::int64_t id, bool active,
                                             const audit::Actor& by) const;

  // A one-time token for a creation form: 32 random bytes as URL-safe base64.
  // Error: "generate create token: %w".
  [[nodiscard]] base::Result<std::string> NewCreateToken() const;

  // Now on the service's clock, which decides whether a key is expired.
  [[nodiscard]] base::Time Now() const { return clock_->Now(); }

  // Forward to the repository; results and errors unchanged.
  [[nodiscard]] base::Result<std::vector<db::APIKeyListItem>> List(const base::Context& ctx) const;
  [[nodiscard]] base::Result<db::APIKey> GetByID(const base::Context& ctx, std::int64_t id) const;
  [[nodiscard]] base::Result<std::vector<db::Project>> ListProjectAccess(const base::Context& ctx,
                                                                         std::int64_t id) const;
  [[nodiscard]] base::Result<std::vector<db::Tag>> ListTagAccess(const base::Context& ctx, std::int64_t id) const;

  // The active projects the key may see under its own scope mode.
  [[nodiscard]] base::Result<std::vector<db::Project>> ListAccessibleProjects(const base::Context& ctx,
                                                                              const db::APIKey& key) const;
  // Whether the key may see the project (false for unknown or archived ones).
  [[nodiscard]] base::Result<bool> CanAccessProject(const base::Context& ctx, const db::APIKey& key,
                                                    std::int64_t projectID) const;

  // Trims the presented key, looks it up by hash and, when it is active and
  // not expired at the clock's now, stamps its last use with now and returns
  // it (LastUsedAt set to now). The fixed prefix is not examined. Errors:
  // ErrUnauthenticated (nothing written), "lookup api key: %w", "touch api key
  // last_used_at: %w".
  [[nodiscard]] base::Result<AuthState> Authenticate(const base::Context& ctx, std::string_view rawKey) const;

  // Authenticate, with reads(key) run right after the lookup in the same read
  // visit (db::Database::VisitReading), and only for a key that authenticates:
  // a request's key and its own first lookups then wait for the connection
  // once and share one read transaction. The stamp follows the reads, in a
  // visit of its own when it is due. reads must not write, pause or begin a
  // transaction. Errors as Authenticate's.
  template <typename F>
  [[nodiscard]] base::Result<AuthState> AuthenticateReading(const base::Context& ctx, std::string_view rawKey,
                                                            F&& reads) const {
    using Fn = std::remove_reference_t<F>;
    void* erased = const_cast<void*>(static_cast<const void*>(std::addressof(reads)));
    return authenticateReading(
        ctx, rawKey, [](void* fn, const db::APIKey& key) { (*static_cast<Fn*>(fn))(key); }, erased);
  }

 private:
  friend Service NewService(db::Store store, const base::Clock& clock, base::RandomSource& random,
                            const base::Logger* logger);
  Service(db::Store store, const base::Clock& clock, base::RandomSource& random, const base::Logger* logger)
      : store_(std::move(store)), clock_(&clock), random_(&random), logger_(logger) {}

  [[nodiscard]] base::Result<AuthState> authenticateReading(const base::Context& ctx, std::string_view rawKey,
                                                            void (*call)(void*, const db::APIKey&), void* reads) const;

  db::Store store_;
  const base::Clock* clock_;
  base::RandomSource* random_;
  const base::Logger* logger_;  // for audit writes that fail; may be null
};

// On the system clock and the operating system's random generator. logger
// may be null (a failing audit write is then not logged).
[[nodiscard]] Service NewService(db::Store store, const base::Logger* logger = nullptr);

// On the given clock and random source, which must outlive the service (tests
// pin them to force expiry and hash collisions).
[[nodiscard]] Service NewService(db::Store store, const base::Clock& clock, base::RandomSource& random,
                                 const base::Logger* logger = nullptr);

}  // namespace tidewell::apikeys
