// The rules of operator accounts that admins manage from the admin pages: a
// new user's email and role, and every new password.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/records.h"

namespace tidewell::auth {

// A new password has at least this many characters (UTF-8 code points) and at
// most kMaxPasswordBytes bytes, since bcrypt ignores what follows.
inline constexpr std::size_t kMinPasswordChars = 12;
// Longest email accepted for a new user, in bytes.
inline constexpr std::size_t kMaxEmailBytes = 254;

// Sentinels of the account rules, compared by identity through wrapping.
extern const base::Error ErrEmailRequired;     // "email is required"
extern const base::Error ErrEmailInvalid;      // "email is invalid"
extern const base::Error ErrEmailTaken;        // "email is already in use"
extern const base::Error ErrRoleInvalid;       // "role is invalid"
extern const base::Error ErrPasswordRequired;  // "password is required"
extern const base::Error ErrPasswordTooShort;  // "password is too short"
extern const base::Error ErrPasswordTooLong;   // "password is too long"
extern const base::Error ErrPasswordInvalid;   // "password holds a nul byte"
extern const base::Error ErrWrongPassword;     // "current password is wrong"
extern const base::Error ErrLastAdmin;         // "last active admin"
extern const base::Error ErrOwnAccount;        // "own account"

// email without surrounding white space, when it has one "@" with text on
// both sides, no white space or control character, a domain that neither
// starts nor ends with "." nor holds "..", and at most kMaxEmailBytes bytes.
// Errors: ErrEmailRequired, ErrEmailInvalid.
[[nodiscard]] base::Result<std::string> CheckEmail(std::string_view email);

// The role when it is exactly one of the three. Error: ErrRoleInvalid.
[[nodiscard]] base::Result<db::UserRole> CheckRole(std::string_view role);

// Whether password (as typed, never trimmed) may become a password. Errors:
// ErrPasswordRequired (empty or only white space), ErrPasswordTooShort,
// ErrPasswordTooLong, ErrPasswordInvalid (a NUL byte, which bcrypt would end it at).
[[nodiscard]] base::Result<void> CheckNewPassword(std::string_view password);

}  // namespace tidewell::auth
