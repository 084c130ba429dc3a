/*
 * Stores and reads user rows through the querier, and answers whether and how many active admins
 * exist. Full-row reads share one column list and one scanner, so each User they return carries
 * its password hash. Create ends in GetByID, while the single-column updates return only success
 * or an error and leave reading back to the caller.
 */
#include "db/users.h"

#include "base/text.h"
#include "db/errors.h"
#include "db/read_rows.h"
#include "db/scan.h"

namespace tidewell::db {
namespace {

// The order must match what scanUser reads, and a change here reaches List, GetByID and GetByEmail
// at once.
constexpr std::string_view kUserColumns =
    "id, email, password_hash, role, is_active, created_at, updated_at, last_login_at";

}  // namespace

base::Result<bool> UserRepository::HasActiveAdmin(const base::Context& ctx) const {
  // EXISTS yields exactly one row, 0 or 1, even for an empty table, so a failed Scan is a real
  // error and not "no admin". The role comparison is case-sensitive: a user stored with "Admin"
  // does not count.
  Row row = q->QueryRowContext(ctx, "SELECT EXISTS (SELECT 1 FROM users WHERE role = 'admin' AND is_active = 1)");
  std::int64_t exists = 0;
  if (auto scanned = row.Scan(exists); !scanned) return base::Fail("query active admin existence", scanned);
  return exists == 1;
}

base::Result<std::vector<User>> UserRepository::List(const base::Context& ctx) const {
  return readRows(
      q->QueryContext(
          ctx,
          std::string("SELECT ").append(kUserColumns).append(" FROM users ORDER BY email COLLATE NOCASE ASC, id ASC")),
      scanUser, "query users", "scan user", "iterate users");
}

base::Result<User> UserRepository::GetByID(const base::Context& ctx, std::int64_t id) const {
  Row row = q->QueryRowContext(ctx, std::string("SELECT ").append(kUserColumns).append(" FROM users WHERE id = ?"), id);
  return lookupRow(scanUser(row), "scan user by id");
}

base::Result<User> UserRepository::GetByEmail(const base::Context& ctx, std::string_view email) const {
  // If several emails differ only in case, ORDER BY id makes the answer stable: of ids 3 and 7, 3
  // is returned.
  Row row = q->QueryRowContext(ctx,
                               std::string("SELECT ")
                                   .append(kUserColumns)
                                   .append(" FROM users WHERE email = ? COLLATE NOCASE ORDER BY id LIMIT 1"),
                               base::TrimSpace(email));
  return lookupRow(scanUser(row), "scan user by email");
}

base::Result<User> UserRepository::Create(const base::Context& ctx, const CreateUserParams& params) const {
  // Only the email is trimmed. Hash and role are stored as given, with no check of the role in
  // this method.
  auto inserted =
      q->ExecContext(ctx, "INSERT INTO users (email, password_hash, role, is_active) VALUES (?, ?, ?, ?)",
                     base::TrimSpace(params.Email), params.PasswordHash, params.Role.Value, boolToInt(params.IsActive));
  if (!inserted) return base::Fail("insert user", inserted);
  // Without this check an id of 0 would go on to GetByID and come back as ErrNotFound, hiding that
  // the insert gave no id.
  if (inserted->LastInsertId <= 0) {
    return base::Fail(base::Wrap("load inserted user id", base::Error("no row id after insert")));
  }
  return GetByID(ctx, inserted->LastInsertId);
}

base::Result<void> UserRepository::UpdateLastLoginAt(const base::Context& ctx, std::int64_t userID,
                                                     base::Time loggedInAt) const {
  auto updated = q->ExecContext(ctx, "UPDATE users SET last_login_at = ? WHERE id = ?", loggedInAt, userID);
  if (!updated) return base::Fail("update user last_login_at", updated);
  // The WHERE names one id, so 0 affected rows means no such user. SetActive and SetPasswordHash
  // rely on the same rule.
  if (updated->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

// Accepts the last active admin like any other user; a caller that must keep one can ask
// CountActiveAdmins first.
base::Result<void> UserRepository::SetActive(const base::Context& ctx, std::int64_t userID, bool active) const {
  auto updated = q->ExecContext(ctx, "UPDATE users SET is_active = ? WHERE id = ?", boolToInt(active), userID);
  if (!updated) return base::Fail("update user is_active", updated);
  if (updated->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

base::Result<void> UserRepository::SetPasswordHash(const base::Context& ctx, std::int64_t userID,
                                                   std::string_view passwordHash) const {
  // Writes the text as handed over: hashing is the caller's job, and a plain password would be
  // stored as it is.
  auto updated = q->ExecContext(ctx, "UPDATE users SET password_hash = ? WHERE id = ?", passwordHash, userID);
  if (!updated) return base::Fail("update user password_hash", updated);
  if (updated->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

base::Result<std::int64_t> UserRepository::CountActiveAdmins(const base::Context& ctx) const {
  // Uses the same condition as HasActiveAdmin; change both together, or the two could disagree.
  // COUNT gives a row holding 0 when nothing matches.
  Row row = q->QueryRowContext(ctx, "SELECT COUNT(*) FROM users WHERE role = 'admin' AND is_active = 1");
  std::int64_t count = 0;
  if (auto scanned = row.Scan(count); !scanned) return base::Fail("count active admins", scanned);
  return count;
}

}  // namespace tidewell::db
