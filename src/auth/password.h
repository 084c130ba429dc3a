// Password hashing with bcrypt (libxcrypt, "$2b$").
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tidewell::auth {

// The bcrypt work factor used in production.
inline constexpr int bcryptCost = 12;

// bcrypt reads at most this many bytes of a password and ignores the rest.
inline constexpr std::size_t kMaxPasswordBytes = 72;

// The bcrypt hash of password, untrimmed, at cost (4 to 31). Errors: "password
// is required" (blank), "password must be 72 bytes or fewer", "hash password: %w".
[[nodiscard]] base::Result<std::string> HashPassword(std::string_view password, int cost = bcryptCost);

// Success when password matches hash. Errors: "password hash is required", and
// a mismatch for a wrong password, a malformed hash or a password that bcrypt
// would cut short (over 72 bytes, or holding a NUL byte), since its tail would
// be ignored.
[[nodiscard]] base::Result<void> ComparePassword(std::string_view hash, std::string_view password);

}  // namespace tidewell::auth
