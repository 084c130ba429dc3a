// The entries of each action, built from the records the change read or
// wrote, so that every summary of one action has one shape. Summaries name
// the target (slug, name, key prefix) and, for an update, only what changed,
// as {"<field>": {"from": old, "to": new}}. Texts longer than
// kSummaryTextLimit bytes are cut at a character boundary and end in "…".
// Secrets never enter: the key hash, the password hash and token hashes are
// not read from the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/trail.h"
#include "db/records.h"

namespace tidewell::audit {

inline constexpr std::size_t kSummaryTextLimit = 200;

// The signed-in user, and an authenticated API key, as actors.
[[nodiscard]] Actor UserActor(const db::User& user, std::string clientAddr);
[[nodiscard]] Actor KeyActor(const db::APIKey& key, std::string clientAddr);

// {"name", "slug"}.
[[nodiscard]] Entry ProjectCreated(const db::Project& project);
// The changes of name, slug and description.
[[nodiscard]] Entry ProjectUpdated(const db::Project& before, const db::Project& after);
// {"slug"}.
[[nodiscard]] Entry ProjectArchived(const db::Project& project);
[[nodiscard]] Entry ProjectRestored(const db::Project& project);

// {"name", "slug"}.
[[nodiscard]] Entry TagCreated(const db::Tag& tag);
// The changes of name, slug and description.
[[nodiscard]] Entry TagUpdated(const db::Tag& before, const db::Tag& after);
// {"name", "slug"} of the tag that is gone.
[[nodiscard]] Entry TagDeleted(const db::Tag& tag);

// Target the project; {"tag_id", "tag" (its slug)}.
[[nodiscard]] Entry TagAttached(std::int64_t projectID, const db::Tag& tag);
[[nodiscard]] Entry TagDetached(std::int64_t projectID, const db::Tag& tag);

// The ids a key's access rules name.
struct KeyRules {
  std::vector<std::int64_t> ProjectIDs;
  std::vector<std::int64_t> TagIDs;
};

// {"name", "key_prefix", "scope_mode", "permissions" (the set flags by column
// name), "expires_at" (null when none), "project_ids", "tag_ids"}.
[[nodiscard]] Entry APIKeyCreated(const db::APIKey& key, const KeyRules& rules);
// The changes of name, description, scope_mode, permissions, expires_at,
// project_ids and tag_ids (ids compared as sets).
[[nodiscard]] Entry APIKeyUpdated(const db::APIKey& before, const KeyRules& rulesBefore, const db::APIKey& after,
                                  const KeyRules& rulesAfter);
// {"name", "key_prefix"}.
[[nodiscard]] Entry APIKeyRevoked(const db::APIKey& key);
[[nodiscard]] Entry APIKeyActivated(const db::APIKey& key);

// action is ReleaseUpload, ReleaseWithdraw, ReleaseRestore or ReleaseDelete.
// Target the release; {"project_id", "project" (its slug), "version",
// "build", "filename", "size_bytes", "checksum_sha256"}.
[[nodiscard]] Entry ReleaseChanged(std::string_view action, const db::Project& project, const db::Release& release);

// ReleaseUpdate, target the release: {"project_id", "project", "version",
// "build"} and, when they changed, "release_notes" as {"from", "to"}, each
// cut like every summary text.
[[nodiscard]] Entry ReleaseNotesUpdated(const db::Project& project, const db::Release& before,
                                        const db::Release& after);

// Target the user; {"session_id", "user_agent"}.
[[nodiscard]] Entry SignedIn(const db::User& user, const db::Session& session);
[[nodiscard]] Entry SignedOut(const db::User& user, const db::Session& session);

// Why a sign-in was refused, as the summary names it.
enum class SignInRefusal { MissingCredentials, UnknownEmail, WrongPassword, InactiveAccount };

// Target the account when the email named one; {"reason": "missing
// credentials", "unknown email", "wrong password" or "inactive account"}. The
// email itself is not kept: a password typed into the email field must not
// reach the trail.
[[nodiscard]] Entry SignInRefused(std::optional<std::int64_t> userID, SignInRefusal reason);

// Target the user; {"email", "role"}.
[[nodiscard]] Entry UserCreated(const db::User& user);
// Target the user; {"email", "sessions_ended"}.
[[nodiscard]] Entry UserDeactivated(const db::User& user, std::int64_t sessionsEnded);
// Target the user; {"email"}.
[[nodiscard]] Entry UserReactivated(const db::User& user);
// An admin set another user's password; target that user; {"email", "sessions_ended"}.
[[nodiscard]] Entry PasswordReset(const db::User& user, std::int64_t sessionsEnded);
// The user changed their own password; target the user; {"sessions_ended"}
// (their other sessions).
[[nodiscard]] Entry PasswordChanged(const db::User& user, std::int64_t sessionsEnded);

}  // namespace tidewell::audit
