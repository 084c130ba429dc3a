/*
 * Validates emails, roles and new passwords, and uses those checks to create accounts, switch them
 * on or off and set passwords. The methods that write do the input checks and the hashing first,
 * then run their reads and writes in a callback given to audit::Change, so the change and its
 * audit entry share one transaction. Results leave the callback through variables captured by
 * reference and count only when Change succeeds. Refusals a caller may want to tell apart are
 * sentinels, matched with base::Is; other failures get a prefix naming the step.
 */
#include "auth/accounts.h"

#include <algorithm>

#include "audit/events.h"
#include "auth/service.h"
#include "base/text.h"
#include "db/errors.h"

namespace tidewell::auth {

const base::Error ErrEmailRequired = base::Error::Sentinel("email is required");
const base::Error ErrEmailInvalid = base::Error::Sentinel("email is invalid");
const base::Error ErrEmailTaken = base::Error::Sentinel("email is already in use");
const base::Error ErrRoleInvalid = base::Error::Sentinel("role is invalid");
const base::Error ErrPasswordRequired = base::Error::Sentinel("password is required");
const base::Error ErrPasswordTooShort = base::Error::Sentinel("password is too short");
const base::Error ErrPasswordTooLong = base::Error::Sentinel("password is too long");
const base::Error ErrPasswordInvalid = base::Error::Sentinel("password holds a nul byte");
const base::Error ErrWrongPassword = base::Error::Sentinel("current password is wrong");
const base::Error ErrLastAdmin = base::Error::Sentinel("last active admin");
const base::Error ErrOwnAccount = base::Error::Sentinel("own account");

namespace {

using base::Fail;
using base::Result;

// Code points of UTF-8 text: every byte that is no continuation byte. A stray
// invalid byte counts as one character, which errs towards refusing.
std::size_t characters(std::string_view text) {
  // A continuation byte has the top bits 10. For é, the bytes C3 A9, C3 masks to C0 and is
  // counted, A9 masks to 80 and is not, which gives one character.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The cast matters where char is signed: bytes of 0x80 and above would turn negative, pass the <=
// 0x20 test and make every non-ASCII email invalid.
bool isSpaceOrControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7F;
}

}  // namespace

Result<std::string> CheckEmail(std::string_view email) {
  email = base::TrimSpace(email);
  if (email.empty()) return Fail(ErrEmailRequired);
  const std::size_t at = email.find('@');
  // Demands exactly one @ with text on both sides: "@x", "ops@" and "a@b@c" are refused. Spaces
  // and control characters within the text are refused too, as trimming removes only those at the
  // ends.
  if (email.size() > kMaxEmailBytes || at == std::string_view::npos || at == 0 || at + 1 == email.size() ||
      email.find('@', at + 1) != std::string_view::npos || std::ranges::any_of(email, isSpaceOrControl)) {
    return Fail(ErrEmailInvalid);
  }
  // Not empty, thanks to the check above. Empty labels are refused, as in "a@.com", "a@x." or
  // "a@x..com", but a dot is not required, so "ops@localhost" passes.
  const std::string_view domain = email.substr(at + 1);
  if (domain.starts_with('.') || domain.ends_with('.') || domain.find("..") != std::string_view::npos) {
    return Fail(ErrEmailInvalid);
  }
  return std::string(email);
}

// The match is exact, so "Admin" passes only if a constant is spelled that way. The role is built
// from the constant and not from the caller's text.
Result<db::UserRole> CheckRole(std::string_view role) {
  for (const char* known : {db::UserRole::Admin, db::UserRole::Editor, db::UserRole::Viewer}) {
    if (role == known) return db::UserRole{known};
  }
  return Fail(ErrRoleInvalid);
}

// The order decides which error a password with several faults reports: blank comes before too
// long, too long before too short, and a nul byte is reported last. Trimming serves the blank test
// only; spaces around a password count towards its length.
Result<void> CheckNewPassword(std::string_view password) {
  if (base::TrimSpace(password).empty()) return Fail(ErrPasswordRequired);
  if (password.size() > kMaxPasswordBytes) return Fail(ErrPasswordTooLong);
  // The minimum counts characters while the maximum counts bytes: "éé" is 2 towards the minimum
  // and 4 towards the maximum.
  if (characters(password) < kMinPasswordChars) return Fail(ErrPasswordTooShort);
  if (password.find('\0') != std::string_view::npos) return Fail(ErrPasswordInvalid);
  return {};
}

Result<db::User> Service::CreateUser(const base::Context& ctx, const NewUser& user, const db::User& by,
                                     std::string_view ipAddress) const {
  auto email = CheckEmail(user.Email);
  if (!email) return Fail(email.error());
  auto role = CheckRole(user.Role);
  if (!role) return Fail(role.error());
  if (auto ok = CheckNewPassword(user.Password); !ok) return Fail(ok.error());
  // Hashed before the transaction opens, so that the transaction is not held open for the time
  // this takes.
  auto hash = HashPassword(user.Password, cost_);
  if (!hash) return Fail("hash new user password", hash);

  db::User created;
  auto stored = audit::Change(store_, ctx, logger_, audit::UserActor(by, std::string(ipAddress)),
                              [&](db::TxStore& tx) -> audit::ChangeResult {
                                // Sign-in finds the first match ignoring ASCII case, so a second such email could never
                                // sign in.
                                auto existing = tx.Users.GetByEmail(ctx, *email);
                                if (existing) return Fail(ErrEmailTaken);
                                // Not found is the one lookup error that lets the creation go on;
                                // with another error it is unknown whether the email is free.
                                if (!base::Is(existing.error(), db::ErrNotFound)) return Fail(existing.error());
                                auto inserted = tx.Users.Create(ctx, {*email, *hash, *role, true});
                                if (!inserted) return Fail(inserted.error());
                                created = *inserted;
                                return audit::UserCreated(created);
                              });
  if (!stored) {
    // A taken email is the caller's to correct and goes back without a prefix; the rest is
    // reported as "create user".
    if (base::Is(stored.error(), ErrEmailTaken)) return Fail(stored.error());
    return Fail("create user", stored);
  }
  return created;
}

// Returns true when the state changed and false when the user already had it; in the second case
// nothing is written and no audit entry is made. Activating one's own account is not refused, only
// deactivating it.
Result<bool> Service::SetUserActive(const base::Context& ctx, std::int64_t userID, bool active, const db::User& by,
                                    std::string_view ipAddress) const {
  if (!active && userID == by.ID) return Fail(ErrOwnAccount);
  bool changed = false;
  auto stored = audit::Change(store_, ctx, logger_, audit::UserActor(by, std::string(ipAddress)),
                              [&](db::TxStore& tx) -> audit::ChangeResult {
                                auto user = tx.Users.GetByID(ctx, userID);
                                if (!user) return Fail(user.error());
                                if (user->IsActive == active) return std::nullopt;
                                // The user was just read as active, so the count includes them:
                                // with 2 active admins one may go, with 1 the call is refused.
                                // Count and update run in one transaction, so they belong to the
                                // same change.
                                if (!active && user->Role == db::UserRole{db::UserRole::Admin}) {
                                  auto admins = tx.Users.CountActiveAdmins(ctx);
                                  if (!admins) return Fail(admins.error());
                                  if (*admins <= 1) return Fail(ErrLastAdmin);
                                }
                                if (auto set = tx.Users.SetActive(ctx, userID, active); !set) return Fail(set.error());
                                // Set before the sessions are ended, but if that step fails the
                                // method returns the error and this value is not used.
                                changed = true;
                                if (active) return audit::UserReactivated(*user);
                                // The session guard already refuses a deactivated user's sessions; ending
                                // them keeps them ended should the user be reactivated later.
                                auto ended = tx.Sessions.InvalidateAllForUser(ctx, userID, now());
                                if (!ended) return Fail(ended.error());
                                return audit::UserDeactivated(*user, *ended);
                              });
  if (!stored) {
    if (base::Is(stored.error(), ErrLastAdmin)) return Fail(stored.error());
    return Fail("set user active", stored);
  }
  return changed;
}

Result<db::User> Service::ResetPassword(const base::Context& ctx, std::int64_t userID, std::string_view password,
                                        const db::User& by, std::string_view ipAddress) const {
  // One's own password goes through ChangePassword, which asks for the current one; this method
  // does not.
  if (userID == by.ID) return Fail(ErrOwnAccount);
  if (auto ok = CheckNewPassword(password); !ok) return Fail(ok.error());
  auto hash = HashPassword(password, cost_);
  if (!hash) return Fail("hash reset password", hash);

  db::User target;
  auto stored = audit::Change(store_, ctx, logger_, audit::UserActor(by, std::string(ipAddress)),
                              [&](db::TxStore& tx) -> audit::ChangeResult {
                                auto user = tx.Users.GetByID(ctx, userID);
                                if (!user) return Fail(user.error());
                                if (auto set = tx.Users.SetPasswordHash(ctx, userID, *hash); !set) {
                                  return Fail(set.error());
                                }
                                // Ends the target's sessions in the same transaction as the new
                                // hash, so neither takes effect without the other. The number
                                // ended goes into the audit entry.
                                auto ended = tx.Sessions.InvalidateAllForUser(ctx, userID, now());
                                if (!ended) return Fail(ended.error());
                                // This is the record as read before the update, so the returned
                                // user still has the former PasswordHash.
                                target = std::move(*user);
                                return audit::PasswordReset(target, *ended);
                              });
  if (!stored) return Fail("reset password", stored);
  return target;
}

Result<void> Service::ChangePassword(const base::Context& ctx, const SessionState& state, std::string_view current,
                                     std::string_view password, std::string_view ipAddress) const {
  // Loads the account again rather than using state.User, so the current password is compared with
  // the stored hash and not with the session's copy.
  auto user = store_.Users.GetByID(ctx, state.User.ID);
  if (!user) return Fail("load own account", user);
  // Checked before the new password, so a wrong current password is reported even when the new one
  // would be refused as well. An empty one is refused without a comparison.
  if (current.empty() || !ComparePassword(user->PasswordHash, current)) return Fail(ErrWrongPassword);
  if (auto ok = CheckNewPassword(password); !ok) return Fail(ok.error());
  auto hash = HashPassword(password, cost_);
  if (!hash) return Fail("hash new password", hash);

  auto stored = audit::Change(store_, ctx, logger_, audit::UserActor(*user, std::string(ipAddress)),
                              [&](db::TxStore& tx) -> audit::ChangeResult {
                                if (auto set = tx.Users.SetPasswordHash(ctx, user->ID, *hash); !set) {
                                  return Fail(set.error());
                                }
                                // The session id passed last exempts the session making this
                                // request, so the user stays signed in here while their other
                                // sessions end. ResetPassword passes none and ends them all.
                                auto ended = tx.Sessions.InvalidateAllForUser(ctx, user->ID, now(), state.Session.ID);
                                if (!ended) return Fail(ended.error());
                                return audit::PasswordChanged(*user, *ended);
                              });
  if (!stored) return Fail("change password", stored);
  return {};
}

}  // namespace tidewell::auth
