// The authentication service: the first administrator, sign-in, the sessions
// of later requests, sign-out and the session cookie. Holds only read-only
// values; every session lives in the sessions table.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/accounts.h"
#include "auth/password.h"
#include "auth/session_state.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "db/store.h"

namespace tidewell::auth {

// Wrong, unknown or inactive account, wrong or empty password: "invalid credentials".
extern const base::Error ErrInvalidCredentials;
// Missing, unknown, expired or ended session, or a deactivated user: "unauthenticated".
extern const base::Error ErrUnauthenticated;

// Random bytes in a session token (43 characters of URL-safe base64).
inline constexpr std::size_t sessionTokenBytes = 32;

// What the service depends on besides the settings; tests pin them.
struct ServiceOptions {
  std::shared_ptr<const base::Clock> Clock{};    // null: the system clock
  std::shared_ptr<base::RandomSource> Random{};  // null: the operating system's generator
  int BcryptCost = bcryptCost;                   // lower only in tests
};

// The session cookie as plain values. The HTTP layer writes it with the
// attributes every admin cookie has (path /admin, HttpOnly, SameSite Lax).
struct Cookie {
  std::string Name{};
  std::string Value{};                  // the raw token; "" when it deletes the cookie
  std::optional<base::Time> Expires{};  // the session's expiry; the epoch when it deletes the cookie
  int MaxAge = 0;                       // whole seconds left; 0: none; below 0: delete now
  bool Secure = false;                  // SecureCookies
};

// A user that an admin adds: the email and role as typed, the first password.
struct NewUser {
  std::string Email;
  std::string Role;
  std::string Password;
};

// A successful sign-in: the raw token (for the cookie only) and the operator.
struct Authenticated {
  std::string Token;
  SessionState State;
};

class Service {
 public:
  // Creates the first administrator from ADMIN_EMAIL and ADMIN_PASSWORD when no
  // active admin exists; logs why when it does not. Errors: "check active admin
  // users: %w", "check bootstrap admin email: %w", "hash bootstrap admin
  // password: %w", "create bootstrap admin user: %w".
  [[nodiscard]] base::Result<void> EnsureBootstrapAdmin(const base::Context& ctx) const;

  // Checks email (trimmed, ASCII case ignored) and password (as given) and opens
  // a session of SessionTTL, stamping the last sign-in and recording it in the
  // audit trail in the same transaction. Every account failure is
  // ErrInvalidCredentials, is recorded as a refused sign-in from ipAddress (a
  // failed write is logged only), and costs one bcrypt check whether or not
  // the email exists. Errors: "load user by email: %w",
  // "generate session token: %w", "create authenticated session: %w".
  [[nodiscard]] base::Result<Authenticated> Authenticate(const base::Context& ctx, std::string_view email,
                                                         std::string_view password, std::string_view ipAddress,
                                                         std::string_view userAgent) const;

  // The live session of token (trimmed), its last-seen time stamped now; the
  // expiry never moves. ErrUnauthenticated; "lookup active session: %w",
  // "touch active session: %w".
  [[nodiscard]] base::Result<SessionState> LoadSession(const base::Context& ctx, std::string_view token) const;

  // Whether token names a live session, without stamping it. A lookup failure counts as no.
  [[nodiscard]] bool HasLiveSession(const base::Context& ctx, std::string_view token) const;

  // Ends the session of token; an empty, unknown or already ended one is a
  // success. Ending a live session records its sign-out from ipAddress in the
  // same transaction. Error: "invalidate session: %w".
  [[nodiscard]] base::Result<void> InvalidateSession(const base::Context& ctx, std::string_view token,
                                                     std::string_view ipAddress) const;

  // Account changes by a signed-in operator (by, from ipAddress), each in one
  // transaction with its audit entry. Passwords are hashed before the
  // transaction starts, so no bcrypt run holds the database.

  // Adds an active user after CheckEmail, CheckRole and CheckNewPassword.
  // Errors: those rules' sentinels, ErrEmailTaken (the email of any user,
  // ASCII case ignored), "hash new user password: %w", "create user: %w".
  [[nodiscard]] base::Result<db::User> CreateUser(const base::Context& ctx, const NewUser& user, const db::User& by,
                                                  std::string_view ipAddress) const;

  // Deactivates (ending every session of the user at once) or reactivates the
  // user; true when that changed the user, false when it was so already.
  // Errors: ErrOwnAccount (by deactivates by), ErrLastAdmin (it would leave no
  // active admin), "set user active: %w" (ErrNotFound for an unknown id).
  [[nodiscard]] base::Result<bool> SetUserActive(const base::Context& ctx, std::int64_t userID, bool active,
                                                 const db::User& by, std::string_view ipAddress) const;

  // Sets another user's password after CheckNewPassword and ends every
  // session of that user. Errors: the rule's sentinels, ErrOwnAccount (by
  // must change their own on the account page), "hash reset password: %w",
  // "reset password: %w" (ErrNotFound for an unknown id).
  [[nodiscard]] base::Result<db::User> ResetPassword(const base::Context& ctx, std::int64_t userID,
                                                     std::string_view password, const db::User& by,
                                                     std::string_view ipAddress) const;

  // Changes the signed-in operator's own password when current matches the
  // stored one, and ends every other session of theirs; the session of state
  // stays. Errors: ErrWrongPassword, CheckNewPassword's sentinels, "load own
  // account: %w", "hash new password: %w", "change password: %w".
  [[nodiscard]] base::Result<void> ChangePassword(const base::Context& ctx, const SessionState& state,
                                                  std::string_view current, std::string_view password,
                                                  std::string_view ipAddress) const;

  // The session cookie for token: Secure with SecureCookies, Expires expiresAt
  // and Max-Age the whole seconds until then (0, left out, when none remain).
  [[nodiscard]] Cookie SessionCookie(std::string token, base::Time expiresAt) const;
  // The cookie that deletes the session cookie.
  [[nodiscard]] Cookie ClearSessionCookie() const;
  [[nodiscard]] const std::string& SessionCookieName() const { return config_.SessionCookieName; }

  // The random source for other tokens of the admin interface (CSRF).
  [[nodiscard]] base::RandomSource& Random() const { return *random_; }

 private:
  friend Service NewService(config::Config cfg, const base::Logger* logger, db::Store store, ServiceOptions options);
  Service(config::Config cfg, const base::Logger* logger, db::Store store, ServiceOptions options);

  [[nodiscard]] base::Time now() const;
  // A hash to compare against when the email is unknown, made once at this service's cost.
  [[nodiscard]] const std::string& dummyHash() const;
  void log(base::LogLevel level, std::string_view msg, std::initializer_list<base::LogAttr> attrs = {}) const;

  struct dummy;
  config::Config config_;
  const base::Logger* logger_;
  db::Store store_;
  std::shared_ptr<const base::Clock> clock_;
  std::shared_ptr<base::RandomSource> random_;
  int cost_;
  std::shared_ptr<dummy> dummy_;
};

// The service over a copy of the settings; logger may be null (nothing is logged).
[[nodiscard]] Service NewService(config::Config cfg, const base::Logger* logger, db::Store store,
                                 ServiceOptions options = {});

// A new session token (sessionTokenBytes random bytes, URL-safe base64 without padding).
[[nodiscard]] base::Result<std::string> generateSessionToken(base::RandomSource& random);

// 64 lower-case hex digits of the SHA-256 of the token text: what the database stores.
[[nodiscard]] std::string hashSessionToken(std::string_view token);

}  // namespace tidewell::auth
