// Client API keys and their project and tag rules (tables api_keys,
// api_key_project_access, api_key_tag_access), and the visibility rule that
// decides, inside the database, which projects a key may see.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"
#include "db/records.h"

namespace tidewell::db {

// A new key. The API key service sets IsActive to true.
struct CreateAPIKeyParams {
  std::string Name;
  std::string KeyPrefix;
  std::string KeyHash;
  std::string Description;
  db::ScopeMode ScopeMode;
  bool CanDownload = false;
  bool CanUpload = false;
  bool CanDelete = false;
  bool CanManageProjects = false;
  bool IsActive = false;
  std::optional<base::Time> ExpiresAt;
  std::optional<std::int64_t> CreatedByUserID;
  // The hash of the creation form's one-time token; none outside that form.
  std::optional<std::string> CreateTokenHash = std::nullopt;
};

// The editable part of a key: prefix, hash, active flag and creator stay.
struct UpdateAPIKeyParams {
  std::string Name;
  std::string Description;
  db::ScopeMode ScopeMode;
  bool CanDownload = false;
  bool CanUpload = false;
  bool CanDelete = false;
  bool CanManageProjects = false;
  std::optional<base::Time> ExpiresAt;
};

// A project P is visible to key K under mode M when P is active and:
//   all_projects        always
//   project_allow_list  (K, P) is a project rule
//   project_deny_list   (K, P) is no project rule
//   tag_allow_list      P carries a tag that is a tag rule of K
//   tag_deny_list       P carries no tag that is a tag rule of K (untagged: visible)
//   any other text      never (compared byte for byte)
// The rules of the kind the mode does not use are ignored.
class APIKeyRepository {
 public:
  APIKeyRepository() = default;
  explicit APIKeyRepository(querier& on) : q(&on) {}

  // Every key, active or revoked, with the counts of its project and tag rules
  // (whatever its mode). Active keys first, then updated_at, created_at
  // descending, then name ignoring ASCII case. Errors: "query api keys: %w",
  // "scan api key list item: %w", "iterate api keys: %w".
  [[nodiscard]] base::Result<std::vector<APIKeyListItem>> List(const base::Context& ctx) const;

  // The key with that id, revoked and expired ones included. ErrNotFound
  // (unwrapped) when there is none; otherwise "scan api key by id: %w".
  [[nodiscard]] base::Result<APIKey> GetByID(const base::Context& ctx, std::int64_t id) const;

  // The first key whose hash equals keyHash with surrounding white space
  // removed (exactly: upper-case hex does not match). ErrNotFound (unwrapped)
  // when there is none; otherwise "scan api key by hash: %w".
  [[nodiscard]] base::Result<APIKey> GetByHash(const base::Context& ctx, std::string_view keyHash) const;

  // The key created with the form token of that hash. ErrNotFound (unwrapped)
  // when there is none; otherwise "scan api key by create token: %w".
  [[nodiscard]] base::Result<APIKey> GetByCreateTokenHash(const base::Context& ctx, std::string_view tokenHash) const;

  // Inserts a key (name, prefix, hash and description trimmed) and returns it
  // as stored. A repeated hash is a conflict (tests as ErrConflict) around
  // "insert api key: %w"; other failures "insert api key: %w".
  [[nodiscard]] base::Result<APIKey> Create(const base::Context& ctx, const CreateAPIKeyParams& params) const;

  // Sets name and description (trimmed), scope mode, permission flags and
  // expiry (absent removes it); the rule tables are not touched. ErrNotFound
  // for an unknown id; "update api key: %w" when the statement fails.
  [[nodiscard]] base::Result<APIKey> Update(const base::Context& ctx, std::int64_t apiKeyID,
                                            const UpdateAPIKeyParams& params) const;

  // Revokes or re-activates a key. ErrNotFound for an unknown id; "update api
  // key active state: %w".
  [[nodiscard]] base::Result<void> SetActive(const base::Context& ctx, std::int64_t apiKeyID, bool isActive) const;

  // Stamps the last successful authentication. ErrNotFound for an unknown id;
  // "update api key last_used_at: %w".
  [[nodiscard]] base::Result<void> TouchLastUsedAt(const base::Context& ctx, std::int64_t apiKeyID,
                                                   base::Time usedAt) const;

  // The projects of the key's project rules, archived ones included, by name
  // ignoring ASCII case. Errors: "query api key project access: %w", "scan api
  // key project access: %w", "iterate api key project access: %w".
  [[nodiscard]] base::Result<std::vector<Project>> ListProjectAccess(const base::Context& ctx,
                                                                     std::int64_t apiKeyID) const;

  // The tags of the key's tag rules, by name ignoring ASCII case. Errors:
  // "query api key tag access: %w", "scan api key tag access: %w", "iterate
  // api key tag access: %w".
  [[nodiscard]] base::Result<std::vector<Tag>> ListTagAccess(const base::Context& ctx, std::int64_t apiKeyID) const;

  // Makes the key's project rules exactly the positive ids given (repeats
  // dropped). Several statements: atomic only on a transaction. A clearing
  // error comes unchanged; an insert failure (a project that does not exist
  // fails on its foreign key) is "insert api key project access: %w".
  [[nodiscard]] base::Result<void> ReplaceProjectAccess(const base::Context& ctx, std::int64_t apiKeyID,
                                                        std::span<const std::int64_t> projectIDs) const;

  // As ReplaceProjectAccess, for the tag rules: "insert api key tag access: %w".
  [[nodiscard]] base::Result<void> ReplaceTagAccess(const base::Context& ctx, std::int64_t apiKeyID,
                                                    std::span<const std::int64_t> tagIDs) const;

  // Removes every project rule of the key. "delete api key project access: %w".
  [[nodiscard]] base::Result<void> ClearProjectAccess(const base::Context& ctx, std::int64_t apiKeyID) const;

  // Removes every tag rule of the key. "delete api key tag access: %w".
  [[nodiscard]] base::Result<void> ClearTagAccess(const base::Context& ctx, std::int64_t apiKeyID) const;

  // The projects visible to the key under scopeMode (see the class comment),
  // by name ignoring ASCII case. Errors: "query accessible projects: %w",
  // "scan accessible project: %w", "iterate accessible projects: %w".
  [[nodiscard]] base::Result<std::vector<Project>> ListAccessibleProjects(const base::Context& ctx,
                                                                          std::int64_t apiKeyID,
                                                                          const db::ScopeMode& scopeMode) const;

  // Whether the project exists and is visible to the key under scopeMode;
  // false for an unknown or archived project. "query api key project access: %w".
  [[nodiscard]] base::Result<bool> HasProjectAccess(const base::Context& ctx, std::int64_t apiKeyID,
                                                    const db::ScopeMode& scopeMode, std::int64_t projectID) const;

  // Whether the project exists and scopeMode's rule for the key covers it,
  // archived or not: the projects a key that manages projects may change.
  // "query api key project scope: %w".
  [[nodiscard]] base::Result<bool> HasProjectInScope(const base::Context& ctx, std::int64_t apiKeyID,
                                                     const db::ScopeMode& scopeMode, std::int64_t projectID) const;

 private:
  querier* q = nullptr;
};

// The positive ids of the input without repeats, ascending.
[[nodiscard]] std::vector<std::int64_t> normalizeIDList(std::span<const std::int64_t> ids);

}  // namespace tidewell::db
