/*
 * Turns an email and password into a random token whose hash finds a row in the sessions table,
 * and turns that token back into a user on later requests. The store is given the token's SHA-256
 * and not the token itself, so each lookup hashes the presented token first. Sign-in and sign-out
 * change their rows and record the audit entry inside one WithTx call. The methods are const; the
 * one value set late, the dummy hash, sits behind a once_flag.
 */
#include "auth/service.h"

#include <chrono>
#include <mutex>

#include "audit/events.h"
#include "base/text.h"
#include "db/errors.h"

namespace tidewell::auth {

const base::Error ErrInvalidCredentials = base::Error::Sentinel("invalid credentials");
const base::Error ErrUnauthenticated = base::Error::Sentinel("unauthenticated");

namespace {

using base::Fail;
using base::Result;

// Cookies are dated from the epoch for deletion.
const base::Time kEpoch{};

}  // namespace

// Kept behind a shared_ptr because a once_flag can be neither copied nor moved; copies of a
// Service share the flag and the hash.
struct Service::dummy {
  std::once_flag once;
  std::string hash;
};

Service::Service(config::Config cfg, const base::Logger* logger, db::Store store, ServiceOptions options)
    : config_(std::move(cfg)),
      logger_(logger),
      store_(std::move(store)),
      clock_(options.Clock ? std::move(options.Clock) : std::make_shared<base::SystemClock>()),
      random_(options.Random ? std::move(options.Random) : std::make_shared<base::CryptoRandom>()),
      cost_(options.BcryptCost),
      dummy_(std::make_shared<dummy>()) {}

Service NewService(config::Config cfg, const base::Logger* logger, db::Store store, ServiceOptions options) {
  return Service(std::move(cfg), logger, std::move(store), std::move(options));
}

Result<std::string> generateSessionToken(base::RandomSource& random) {
  auto bytes = base::RandomBytes(random, sessionTokenBytes);
  if (!bytes) return Fail(bytes.error());
  return base::Base64URLEncode(*bytes);
}

// Unsalted on purpose of lookup: the same token must give the same hash every time, or its session
// row could not be found.
std::string hashSessionToken(std::string_view token) { return base::Sha256Hex(token); }

// Whole seconds: what the database keeps, so returned records equal stored ones.
base::Time Service::now() const { return std::chrono::floor<std::chrono::seconds>(clock_->Now()); }

// Made on the first unknown email. call_once makes concurrent first callers wait for that one
// bcrypt run, and the string is not written again afterwards, so the returned reference can be
// read without a lock.
const std::string& Service::dummyHash() const {
  std::call_once(dummy_->once, [this] {
    auto hash = HashPassword("tidewell timing equaliser", cost_);
    if (hash) dummy_->hash = std::move(*hash);
  });
  return dummy_->hash;
}

void Service::log(base::LogLevel level, std::string_view msg, std::initializer_list<base::LogAttr> attrs) const {
  if (logger_ != nullptr) logger_->Log(level, msg, attrs);
}

Result<void> Service::EnsureBootstrapAdmin(const base::Context& ctx) const {
  auto hasAdmin = store_.Users.HasActiveAdmin(ctx);
  if (!hasAdmin) return Fail("check active admin users", hasAdmin);
  // While an active admin exists, the configured email and password are not even looked at.
  if (*hasAdmin) return {};

  const std::string email(base::TrimSpace(config_.AdminEmail));
  const std::string& password = config_.AdminPassword;
  // Trimming serves only the blank test here; the password is hashed below with its outer spaces
  // kept.
  if (email.empty() || base::TrimSpace(password).empty()) {
    log(base::LogLevel::Warn,
        "no active admin user found; set ADMIN_EMAIL and ADMIN_PASSWORD to bootstrap the first admin");
    return {};
  }

  auto existing = store_.Users.GetByEmail(ctx, email);
  // A user with this email stops the bootstrap whatever its role or state: it is neither promoted
  // nor reactivated.
  if (existing) {
    log(base::LogLevel::Warn, "bootstrap admin skipped because the configured email already exists",
        {{"email", existing->Email}});
    return {};
  }
  // Only not-found means the email is free; going on after another error would hide a database
  // failure.
  if (!base::Is(existing.error(), db::ErrNotFound)) return Fail("check bootstrap admin email", existing);

  auto hash = HashPassword(password, cost_);
  if (!hash) return Fail("hash bootstrap admin password", hash);
  auto created = store_.Users.Create(ctx, {email, *hash, db::UserRole{db::UserRole::Admin}, true});
  if (!created) return Fail("create bootstrap admin user", created);
  log(base::LogLevel::Info, "bootstrapped admin user", {{"email", email}});
  return {};
}

Result<Authenticated> Service::Authenticate(const base::Context& ctx, std::string_view email, std::string_view password,
                                            std::string_view ipAddress, std::string_view userAgent) const {
  // Each account refusal leaves through here, so the caller gets one and the same error while the
  // precise reason goes to the audit trail. userID stays empty when no account was matched.
  const auto refused = [&](std::optional<std::int64_t> userID, audit::SignInRefusal reason) {
    audit::RecordAfter(ctx, store_.AuditLogs, logger_, audit::Actor{.ClientAddr = std::string(ipAddress)},
                       audit::SignInRefused(userID, reason));
    return Fail(ErrInvalidCredentials);
  };
  email = base::TrimSpace(email);
  // The password is not trimmed, so one made of spaces goes on to the comparison.
  if (email.empty() || password.empty()) return refused(std::nullopt, audit::SignInRefusal::MissingCredentials);

  auto user = store_.Users.GetByEmail(ctx, email);
  if (!user) {
    if (!base::Is(user.error(), db::ErrNotFound)) return Fail("load user by email", user);
    // The same bcrypt work as for a known email, so timing does not reveal which emails exist.
    (void)ComparePassword(dummyHash(), password);
    return refused(std::nullopt, audit::SignInRefusal::UnknownEmail);
  }
  // The password is checked before IsActive, so InactiveAccount in the trail means that the
  // password was right.
  if (!ComparePassword(user->PasswordHash, password)) return refused(user->ID, audit::SignInRefusal::WrongPassword);
  if (!user->IsActive) return refused(user->ID, audit::SignInRefusal::InactiveAccount);

  // One clock reading dates both the login stamp and the expiry: 12:00:00 with a SessionTTL of two
  // hours gives 14:00:00.
  const base::Time signedInAt = now();
  const base::Time expiresAt = signedInAt + std::chrono::duration_cast<std::chrono::microseconds>(config_.SessionTTL);
  // Drawn before the transaction, so a failing random source leaves nothing to roll back.
  auto token = generateSessionToken(*random_);
  if (!token) return Fail("generate session token", token);

  db::Session session;
  // An error returned from the lambda fails the whole transaction, so no session remains without
  // its login stamp. The audit entry comes last because it needs the created session.
  auto stored = store_.WithTx(ctx, [&](db::TxStore& tx) -> Result<void> {
    auto created = tx.Sessions.Create(
        ctx, {user->ID, hashSessionToken(*token), expiresAt, std::string(ipAddress), std::string(userAgent)});
    if (!created) return Fail(created.error());
    session = std::move(*created);
    if (auto stamped = tx.Users.UpdateLastLoginAt(ctx, user->ID, signedInAt); !stamped) return stamped;
    return audit::Record(ctx, tx, logger_, audit::UserActor(*user, std::string(ipAddress)),
                         audit::SignedIn(*user, session));
  });
  if (!stored) return Fail("create authenticated session", stored);

  // The user was loaded before the stamp, so the copy in memory is updated by hand.
  user->LastLoginAt = signedInAt;
  return Authenticated{std::move(*token), SessionState{std::move(*user), std::move(session)}};
}

Result<SessionState> Service::LoadSession(const base::Context& ctx, std::string_view token) const {
  token = base::TrimSpace(token);
  if (token.empty()) return Fail(ErrUnauthenticated);
  const base::Time seenAt = now();
  // The same seenAt decides whether the session is still live and becomes its last-seen stamp.
  auto found = store_.Sessions.GetActiveWithUserByTokenHash(ctx, hashSessionToken(token), seenAt);
  if (!found) {
    // A database failure keeps its own error, so callers can tell it from a session that is not
    // live.
    if (base::Is(found.error(), db::ErrNotFound)) return Fail(ErrUnauthenticated);
    return Fail("lookup active session", found);
  }
  if (auto touched = store_.Sessions.Touch(ctx, found->Session.ID, seenAt); !touched) {
    return Fail("touch active session", touched);
  }
  found->Session.LastSeenAt = seenAt;
  return SessionState{std::move(found->User), std::move(found->Session)};
}

bool Service::HasLiveSession(const base::Context& ctx, std::string_view token) const {
  token = base::TrimSpace(token);
  if (token.empty()) return false;
  return store_.Sessions.GetActiveWithUserByTokenHash(ctx, hashSessionToken(token), now()).has_value();
}

Result<void> Service::InvalidateSession(const base::Context& ctx, std::string_view token,
                                        std::string_view ipAddress) const {
  token = base::TrimSpace(token);
  if (token.empty()) return {};
  const std::string hash = hashSessionToken(token);
  const base::Time endedAt = now();
  auto ended = store_.WithTx(ctx, [&](db::TxStore& tx) -> Result<void> {
    // Only a live session ends in a sign-out; stamping a dead one is no event.
    auto live = tx.Sessions.GetActiveWithUserByTokenHash(ctx, hash, endedAt);
    if (!live && !base::Is(live.error(), db::ErrNotFound)) return Fail(live.error());
    // Runs after the lookup: once stamped, the session is no longer active and its user could not
    // be found for the audit entry.
    if (auto stamped = tx.Sessions.InvalidateByTokenHash(ctx, hash, endedAt); !stamped) return stamped;
    if (!live) return {};
    return audit::Record(ctx, tx, logger_, audit::UserActor(live->User, std::string(ipAddress)),
                         audit::SignedOut(live->User, live->Session));
  });
  // Not-found for an unknown token counts as success, which lets sign-out be repeated.
  if (!ended && !base::Is(ended.error(), db::ErrNotFound)) return Fail("invalidate session", ended);
  return {};
}

Cookie Service::SessionCookie(std::string token, base::Time expiresAt) const {
  // Rounds down, so Max-Age does not outlast the session: 7200.9 seconds left become 7200. The
  // value is capped at INT32_MAX below, before the cast to int.
  const auto left = std::chrono::floor<std::chrono::seconds>(expiresAt - clock_->Now()).count();
  return Cookie{.Name = config_.SessionCookieName,
                .Value = std::move(token),
                .Expires = expiresAt,
                // 0 leaves Max-Age out; Expires alone then stands.
                .MaxAge = left > 0 ? static_cast<int>(std::min<std::int64_t>(left, INT32_MAX)) : 0,
                .Secure = config_.SecureCookies};
}

// The name must be that of the session cookie, since a browser replaces a cookie by name. The past
// date and the negative Max-Age both ask for deletion.
Cookie Service::ClearSessionCookie() const {
  return Cookie{
      .Name = config_.SessionCookieName, .Value = "", .Expires = kEpoch, .MaxAge = -1, .Secure = config_.SecureCookies};
}

}  // namespace tidewell::auth
