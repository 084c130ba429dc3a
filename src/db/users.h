// Operators and their admin sessions (tables users and sessions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"
#include "db/records.h"
#include "db/sessions.h"

namespace tidewell::db {

struct CreateUserParams {
  std::string Email;
  std::string PasswordHash;
  UserRole Role;
  bool IsActive = false;
};

class UserRepository {
 public:
  UserRepository() = default;
  explicit UserRepository(querier& on) : q(&on) {}

  // Whether an active user with role "admin" exists. Error: "query active admin
  // existence: %w" (with the result false).
  [[nodiscard]] base::Result<bool> HasActiveAdmin(const base::Context& ctx) const;

  // Every user, inactive ones too, by email ignoring ASCII case, ties by id.
  // Errors: "query users: %w", "scan user: %w", "iterate users: %w".
  [[nodiscard]] base::Result<std::vector<User>> List(const base::Context& ctx) const;

  // The user with that id. ErrNotFound unwrapped; "scan user by id: %w".
  [[nodiscard]] base::Result<User> GetByID(const base::Context& ctx, std::int64_t id) const;

  // The first user whose email equals the trimmed argument under SQLite's NOCASE
  // (only the 26 ASCII letters fold). Inactive users too. ErrNotFound; "scan user by email: %w".
  [[nodiscard]] base::Result<User> GetByEmail(const base::Context& ctx, std::string_view email) const;

  // Inserts the user with its email trimmed (case kept) and returns GetByID of
  // it. Errors: "insert user: %w" (never ErrConflict), "load inserted user id: %w".
  [[nodiscard]] base::Result<User> Create(const base::Context& ctx, const CreateUserParams& params) const;

  // Stamps last_login_at. ErrNotFound for an unknown id; "update user last_login_at: %w".
  [[nodiscard]] base::Result<void> UpdateLastLoginAt(const base::Context& ctx, std::int64_t userID,
                                                     base::Time loggedInAt) const;

  // Sets is_active. ErrNotFound for an unknown id; "update user is_active: %w".
  [[nodiscard]] base::Result<void> SetActive(const base::Context& ctx, std::int64_t userID, bool active) const;

  // Replaces password_hash. ErrNotFound for an unknown id; "update user password_hash: %w".
  [[nodiscard]] base::Result<void> SetPasswordHash(const base::Context& ctx, std::int64_t userID,
                                                   std::string_view passwordHash) const;

  // How many active users have role "admin" (exactly). Error: "count active admins: %w".
  [[nodiscard]] base::Result<std::int64_t> CountActiveAdmins(const base::Context& ctx) const;

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
