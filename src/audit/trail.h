// The audit trail as the services and the HTTP layer write it: who acted, on
// what, what changed. A change that runs in a transaction writes its entry in
// that transaction (Record, Change), so that no entry outlives a change that
// rolled back; what is no change of its own (a refused sign-in) is written
// after the fact (RecordAfter). A failing write is logged and never undoes
// the change: a broken trail must not stop anyone from working. Entries never hold a
// password, a raw key, a session or CSRF token, or a hash of one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "db/audit_logs.h"
#include "db/store.h"

namespace tidewell::audit {

// The actions, as stored.
inline constexpr std::string_view ProjectCreate = "project.create";
inline constexpr std::string_view ProjectUpdate = "project.update";
inline constexpr std::string_view ProjectArchive = "project.archive";
inline constexpr std::string_view ProjectRestore = "project.restore";
inline constexpr std::string_view TagCreate = "tag.create";
inline constexpr std::string_view TagUpdate = "tag.update";
inline constexpr std::string_view TagDelete = "tag.delete";
inline constexpr std::string_view ProjectTagAttach = "project.tag.attach";
inline constexpr std::string_view ProjectTagDetach = "project.tag.detach";
inline constexpr std::string_view APIKeyCreate = "api_key.create";
inline constexpr std::string_view APIKeyUpdate = "api_key.update";
inline constexpr std::string_view APIKeyRevoke = "api_key.revoke";
inline constexpr std::string_view APIKeyActivate = "api_key.activate";
inline constexpr std::string_view ReleaseUpload = "release.upload";
inline constexpr std::string_view ReleaseUpdate = "release.update";
inline constexpr std::string_view ReleaseWithdraw = "release.withdraw";
inline constexpr std::string_view ReleaseRestore = "release.restore";
inline constexpr std::string_view ReleaseDelete = "release.delete";
inline constexpr std::string_view SignIn = "auth.sign_in";
inline constexpr std::string_view SignInFailed = "auth.sign_in_failed";
inline constexpr std::string_view SignOut = "auth.sign_out";
inline constexpr std::string_view UserCreate = "user.create";
inline constexpr std::string_view UserDeactivate = "user.deactivate";
inline constexpr std::string_view UserReactivate = "user.reactivate";
inline constexpr std::string_view UserPasswordReset = "user.password_reset";
inline constexpr std::string_view UserPasswordChange = "user.password_change";

// Every action, in the order the audit page offers them.
inline constexpr std::array<std::string_view, 26> kActions = {
    ProjectCreate,     ProjectUpdate,  ProjectArchive,   ProjectRestore,   TagCreate,
    TagUpdate,         TagDelete,      ProjectTagAttach, ProjectTagDetach, APIKeyCreate,
    APIKeyUpdate,      APIKeyRevoke,   APIKeyActivate,   ReleaseUpload,    ReleaseUpdate,
    ReleaseWithdraw,   ReleaseRestore, ReleaseDelete,    SignIn,           SignInFailed,
    SignOut,           UserCreate,     UserDeactivate,   UserReactivate,   UserPasswordReset,
    UserPasswordChange};

// The kinds of target, as stored.
inline constexpr std::string_view TargetProject = "project";
inline constexpr std::string_view TargetTag = "tag";
inline constexpr std::string_view TargetAPIKey = "api_key";
inline constexpr std::string_view TargetRelease = "release";
inline constexpr std::string_view TargetUser = "user";

inline constexpr std::array<std::string_view, 5> kTargetTypes = {TargetProject, TargetTag, TargetAPIKey, TargetRelease,
                                                                 TargetUser};

// Who acted, and from where: a signed-in user, an API key, or nobody (only
// the address, as for a refused sign-in).
struct Actor {
  std::optional<std::int64_t> UserID{};
  std::string Email{};
  std::optional<std::int64_t> APIKeyID{};
  std::string KeyPrefix{};
  std::string ClientAddr{};
};

// What happened to which target; Summary is a JSON object (see events.h).
struct Entry {
  std::string_view Action{};
  std::string_view TargetType{};
  std::optional<std::int64_t> TargetID{};
  std::string Summary = "{}";
};

// Writes the entry in the transaction of tx, under a savepoint: a failing
// write undoes only itself and is logged at error level as "audit log write
// failed" with the action and the cause (logger may be null), and the change
// goes on to commit. Errors: only when the transaction itself is lost
// (Tx::Savepoint's, wrapped as "write audit log: %w"), when the change cannot
// commit either.
[[nodiscard]] base::Result<void> Record(const base::Context& ctx, db::TxStore& tx, const base::Logger* logger,
                                        const Actor& by, const Entry& entry);

// Writes the entry on its own, for an event that is no change in a
// transaction. A failure is logged at error level as "audit log write failed"
// with the action and the cause (logger may be null) and goes no further.
void RecordAfter(const base::Context& ctx, const db::AuditLogRepository& logs, const base::Logger* logger,
                 const Actor& by, const Entry& entry);

// What a change reports: its entry, or none when it turned out to change
// nothing (attaching a tag that is attached already).
using ChangeResult = base::Result<std::optional<Entry>>;

// Runs change in one transaction of store and writes the entry it returns in
// the same transaction (Record, with logger). Errors: change's unchanged (the
// transaction rolled back), Record's, or those of Store::WithTx.
[[nodiscard]] base::Result<void> Change(const db::Store& store, const base::Context& ctx, const base::Logger* logger,
                                        const Actor& by, const std::function<ChangeResult(db::TxStore&)>& change);

}  // namespace tidewell::audit
