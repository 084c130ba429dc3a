/*
 * Stores API keys in SQLite and answers which projects a key reaches. Statement texts are
 * assembled from shared column lists and scope fragments, and the repository methods run them
 * through q and turn rows into values with the scan functions. A key's scope has two parts: a mode
 * in its api_keys row, and rule rows in two access tables that are replaced as whole sets. The
 * access checks take the mode as an argument and read the rule rows and project tags afresh, so a
 * caller normally loads the key first and passes its mode on.
 */
#include "db/api_keys.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "db/errors.h"
#include "db/read_rows.h"
#include "db/scan.h"

namespace tidewell::db {

namespace {

// The statement using this list must bind the alias k to api_keys. create_token_hash is left out,
// so a key can be looked up by that column but the value is not part of the row read back.
constexpr const char* kKeyColumns =
    "k.id, k.name, k.key_prefix, k.key_hash, k.description, k.scope_mode, k.can_download, k.can_upload, "
    "k.can_delete, k.can_manage_projects, k.is_active, k.expires_at, k.created_at, k.updated_at, k.last_used_at, "
    "k.created_by_user_id";

// Needs the alias p bound to projects, the same alias the scope fragments below rely on.
constexpr const char* kProjectColumns = "p.id, p.name, p.slug, p.description, p.is_active, p.created_at, p.updated_at";

// The scope rule over project row p, for the key in ?1 under the mode in ?2,
// whatever p's active flag. The mode is compared with the literals under
// BINARY collation, so a mode in another letter case matches none of them.
constexpr const char* kInScope =
    "(?2 = 'all_projects'"
    " OR (?2 = 'project_allow_list' AND EXISTS ("
    "SELECT 1 FROM api_key_project_access a WHERE a.api_key_id = ?1 AND a.project_id = p.id))"
    " OR (?2 = 'project_deny_list' AND NOT EXISTS ("
    "SELECT 1 FROM api_key_project_access a WHERE a.api_key_id = ?1 AND a.project_id = p.id))"
    " OR (?2 = 'tag_allow_list' AND EXISTS ("
    "SELECT 1 FROM project_tags pt JOIN api_key_tag_access t ON t.tag_id = pt.tag_id"
    " WHERE pt.project_id = p.id AND t.api_key_id = ?1))"
    " OR (?2 = 'tag_deny_list' AND NOT EXISTS ("
    "SELECT 1 FROM project_tags pt JOIN api_key_tag_access t ON t.tag_id = pt.tag_id"
    " WHERE pt.project_id = p.id AND t.api_key_id = ?1)))";

// Followed by kInScope, the visibility rule: an active project within the scope.
constexpr const char* kActiveAnd = "p.is_active = 1 AND ";

// Joins the fragments exactly as given, with no separator, so each one must carry its own spaces
// at the seams.
std::string sql(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// As with the other statement functions below, the text is built on the first call and kept in a
// function-local static. Initialization is thread-safe, and the returned reference stays valid
// until program exit.
const std::string& selectKeyByID() {
  static const std::string text = sql({"SELECT ", kKeyColumns, " FROM api_keys k WHERE k.id = ?"});
  return text;
}

const std::string& selectKeyByHash() {
  static const std::string text = sql({"SELECT ", kKeyColumns, " FROM api_keys k WHERE k.key_hash = ? LIMIT 1"});
  return text;
}

const std::string& selectKeyByCreateToken() {
  static const std::string text =
      sql({"SELECT ", kKeyColumns, " FROM api_keys k WHERE k.create_token_hash = ? LIMIT 1"});
  return text;
}

// Joining both access tables multiplies rows: a key with 2 projects and 3 tags yields 6 joined
// rows, and COUNT(DISTINCT ...) brings these back to 2 and 3. The LEFT JOINs keep keys without
// rules, which count 0. The final sort on id makes the order stable when all else ties.
const std::string& selectKeyList() {
  static const std::string text = sql({
      "SELECT ",
      kKeyColumns,
      ", COUNT(DISTINCT pa.project_id), COUNT(DISTINCT ta.tag_id) FROM api_keys k"
      " LEFT JOIN api_key_project_access pa ON pa.api_key_id = k.id"
      " LEFT JOIN api_key_tag_access ta ON ta.api_key_id = k.id"
      " GROUP BY k.id"
      " ORDER BY k.is_active DESC, k.updated_at DESC, k.created_at DESC, k.name COLLATE NOCASE ASC, k.id ASC",
  });
  return text;
}

// Returns the stored rules themselves, whatever the key's mode, and includes inactive projects
// because there is no is_active test.
const std::string& selectProjectRules() {
  static const std::string text = sql({
      "SELECT ",
      kProjectColumns,
      " FROM projects p JOIN api_key_project_access a ON a.project_id = p.id WHERE a.api_key_id = ?"
      " ORDER BY p.name COLLATE NOCASE ASC, p.id ASC",
  });
  return text;
}

const std::string& selectTagRules() {
  static const std::string text = sql({
      "SELECT t.id, t.name, t.slug, t.description, t.created_at, t.updated_at"
      " FROM tags t JOIN api_key_tag_access a ON a.tag_id = t.id WHERE a.api_key_id = ?"
      " ORDER BY t.name COLLATE NOCASE ASC, t.id ASC",
  });
  return text;
}

// ?1 is the key id and ?2 the mode. One matching tag decides: with a rule for tag 7, a project
// tagged 4 and 7 is listed under tag_allow_list and left out under tag_deny_list. A project
// without tags gets the opposite result in both modes.
const std::string& selectVisibleProjects() {
  static const std::string text = sql({
      "SELECT ",
      kProjectColumns,
      " FROM projects p WHERE ",
      kActiveAnd,
      kInScope,
      " ORDER BY p.name COLLATE NOCASE ASC, p.id ASC",
  });
  return text;
}

// The numbered parameters fix the binding order as key, mode, project, although ?3 comes first in
// the text. kInScope brings its own outer parentheses; without them its OR branches would escape
// the id and active tests.
const std::string& selectProjectVisible() {
  static const std::string text =
      sql({"SELECT EXISTS (SELECT 1 FROM projects p WHERE p.id = ?3 AND ", kActiveAnd, kInScope, ")"});
  return text;
}

// Same parameters as selectProjectVisible but without kActiveAnd, so an inactive project can still
// match.
const std::string& selectProjectInScope() {
  static const std::string text = sql({"SELECT EXISTS (SELECT 1 FROM projects p WHERE p.id = ?3 AND ", kInScope, ")"});
  return text;
}

// ErrNotFound when the statement changed no row.
base::Result<void> changedOne(const ExecResult& result) {
  // SQLite counts the rows matched by WHERE even if the new values equal the old ones, so zero
  // means that no row has the id, not that nothing differed.
  if (result.RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

std::string trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

}  // namespace

// Gives the distinct positive ids in ascending order: {5, 0, 3, 5, -1} becomes {3, 5}. Zero and
// negative ids are dropped silently rather than reported, and an empty input gives an empty list.
std::vector<std::int64_t> normalizeIDList(std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    // insert().second is false for an id already seen, which keeps duplicates out.
    if (id > 0 && seen.insert(id).second) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<std::vector<APIKeyListItem>> APIKeyRepository::List(const base::Context& ctx) const {
  return readRows(q->QueryContext(ctx, selectKeyList()), scanAPIKeyListItem, "query api keys", "scan api key list item",
                  "iterate api keys");
}

base::Result<APIKey> APIKeyRepository::GetByID(const base::Context& ctx, std::int64_t id) const {
  Row row = q->QueryRowContext(ctx, selectKeyByID(), id);
  return lookupRow(scanAPIKey(row), "scan api key by id");
}

// The hash is trimmed here just as Create trims it before storing, so both sides compare alike.
// Inactive and expired keys are returned too; a caller that authenticates with the result has to
// check IsActive and the expiry itself.
base::Result<APIKey> APIKeyRepository::GetByHash(const base::Context& ctx, std::string_view keyHash) const {
  Row row = q->QueryRowContext(ctx, selectKeyByHash(), base::TrimSpace(keyHash));
  return lookupRow(scanAPIKey(row), "scan api key by hash");
}

// The token hash is compared untrimmed, matching Create, which also stores it as given.
base::Result<APIKey> APIKeyRepository::GetByCreateTokenHash(const base::Context& ctx,
                                                            std::string_view tokenHash) const {
  Row row = q->QueryRowContext(ctx, selectKeyByCreateToken(), tokenHash);
  return lookupRow(scanAPIKey(row), "scan api key by create token");
}

// Inserts the row and reads it back by its new id, so the result shows the columns the INSERT
// doesn't set, such as created_at, as the database holds them. Rules are not written here; a list
// mode needs ReplaceProjectAccess or ReplaceTagAccess as well. Until then an allow list reaches no
// project and a deny list excludes none.
base::Result<APIKey> APIKeyRepository::Create(const base::Context& ctx, const CreateAPIKeyParams& params) const {
  auto inserted = q->ExecContext(
      ctx,
      "INSERT INTO api_keys (name, key_prefix, key_hash, description, scope_mode, can_download, can_upload,"
      " can_delete, can_manage_projects, is_active, expires_at, created_by_user_id, create_token_hash)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      trimmed(params.Name), trimmed(params.KeyPrefix), trimmed(params.KeyHash), trimmed(params.Description),
      params.ScopeMode.Value, params.CanDownload, params.CanUpload, params.CanDelete, params.CanManageProjects,
      params.IsActive, params.ExpiresAt, params.CreatedByUserID, params.CreateTokenHash);
  if (!inserted) return base::Fail(writeError("insert api key", inserted.error()));
  return GetByID(ctx, inserted->LastInsertId);
}

// Overwrites every column it names, so params must hold the full desired state, not just the
// changes. The key's prefix, hash and active flag are untouched, and the rule rows stay as they
// are even when the mode changes.
base::Result<APIKey> APIKeyRepository::Update(const base::Context& ctx, std::int64_t apiKeyID,
                                              const UpdateAPIKeyParams& params) const {
  auto updated =
      q->ExecContext(ctx,
                     "UPDATE api_keys SET name = ?, description = ?, scope_mode = ?, can_download = ?,"
                     " can_upload = ?, can_delete = ?, can_manage_projects = ?, expires_at = ?"
                     " WHERE id = ?",
                     trimmed(params.Name), trimmed(params.Description), params.ScopeMode.Value, params.CanDownload,
                     params.CanUpload, params.CanDelete, params.CanManageProjects, params.ExpiresAt, apiKeyID);
  if (!updated) return base::Fail("update api key", updated);
  // Stops before the read-back when no row has this id, giving ErrNotFound.
  if (auto found = changedOne(*updated); !found) return base::Fail(found.error());
  return GetByID(ctx, apiKeyID);
}

// Setting the value a key already has succeeds; only an unknown id gives ErrNotFound.
base::Result<void> APIKeyRepository::SetActive(const base::Context& ctx, std::int64_t apiKeyID, bool isActive) const {
  auto updated = q->ExecContext(ctx, "UPDATE api_keys SET is_active = ? WHERE id = ?", isActive, apiKeyID);
  if (!updated) return base::Fail("update api key active state", updated);
  return changedOne(*updated);
}

base::Result<void> APIKeyRepository::TouchLastUsedAt(const base::Context& ctx, std::int64_t apiKeyID,
                                                     base::Time usedAt) const {
  auto updated = q->ExecContext(ctx, "UPDATE api_keys SET last_used_at = ? WHERE id = ?", usedAt, apiKeyID);
  if (!updated) return base::Fail("update api key last_used_at", updated);
  return changedOne(*updated);
}

base::Result<std::vector<Project>> APIKeyRepository::ListProjectAccess(const base::Context& ctx,
                                                                       std::int64_t apiKeyID) const {
  return readRows(q->QueryContext(ctx, selectProjectRules(), apiKeyID), scanProject, "query api key project access",
                  "scan api key project access", "iterate api key project access");
}

base::Result<std::vector<Tag>> APIKeyRepository::ListTagAccess(const base::Context& ctx, std::int64_t apiKeyID) const {
  return readRows(q->QueryContext(ctx, selectTagRules(), apiKeyID), scanTag, "query api key tag access",
                  "scan api key tag access", "iterate api key tag access");
}

// The given ids become the key's whole project rule set; an empty span just clears it. What that
// means depends on the mode: under project_allow_list the key then reaches nothing, under
// project_deny_list every active project. The delete and the inserts are separate statements, so
// they take effect as one only when q runs inside a transaction.
base::Result<void> APIKeyRepository::ReplaceProjectAccess(const base::Context& ctx, std::int64_t apiKeyID,
                                                          std::span<const std::int64_t> projectIDs) const {
  // Clearing must come first, or the old rules would remain beside the new ones.
  if (auto cleared = ClearProjectAccess(ctx, apiKeyID); !cleared) return cleared;
  for (std::int64_t projectID : normalizeIDList(projectIDs)) {
    auto inserted =
        q->ExecContext(ctx, "INSERT OR IGNORE INTO api_key_project_access (api_key_id, project_id) VALUES (?, ?)",
                       apiKeyID, projectID);
    if (!inserted) return base::Fail("insert api key project access", inserted);
  }
  return {};
}

// Works like ReplaceProjectAccess on the tag rules, with the same dependence on a surrounding
// transaction.
base::Result<void> APIKeyRepository::ReplaceTagAccess(const base::Context& ctx, std::int64_t apiKeyID,
                                                      std::span<const std::int64_t> tagIDs) const {
  if (auto cleared = ClearTagAccess(ctx, apiKeyID); !cleared) return cleared;
  for (std::int64_t tagID : normalizeIDList(tagIDs)) {
    auto inserted = q->ExecContext(ctx, "INSERT OR IGNORE INTO api_key_tag_access (api_key_id, tag_id) VALUES (?, ?)",
                                   apiKeyID, tagID);
    if (!inserted) return base::Fail("insert api key tag access", inserted);
  }
  return {};
}

// Deleting no rows counts as success, unlike the updates above, so ReplaceProjectAccess works for
// a key that has no rules yet.
base::Result<void> APIKeyRepository::ClearProjectAccess(const base::Context& ctx, std::int64_t apiKeyID) const {
  auto deleted = q->ExecContext(ctx, "DELETE FROM api_key_project_access WHERE api_key_id = ?", apiKeyID);
  if (!deleted) return base::Fail("delete api key project access", deleted);
  return {};
}

base::Result<void> APIKeyRepository::ClearTagAccess(const base::Context& ctx, std::int64_t apiKeyID) const {
  auto deleted = q->ExecContext(ctx, "DELETE FROM api_key_tag_access WHERE api_key_id = ?", apiKeyID);
  if (!deleted) return base::Fail("delete api key tag access", deleted);
  return {};
}

// The scope mode comes from the caller and api_keys is not read, so neither the key's active flag
// nor its expiry affects the result. An unknown mode matches no branch and gives an empty list.
base::Result<std::vector<Project>> APIKeyRepository::ListAccessibleProjects(const base::Context& ctx,
                                                                            std::int64_t apiKeyID,
                                                                            const db::ScopeMode& scopeMode) const {
  return readRows(q->QueryContext(ctx, selectVisibleProjects(), apiKeyID, scopeMode.Value), scanProject,
                  "query accessible projects", "scan accessible project", "iterate accessible projects");
}

// Applies the same rule as ListAccessibleProjects to one project, so the two agree on the same
// data.
base::Result<bool> APIKeyRepository::HasProjectAccess(const base::Context& ctx, std::int64_t apiKeyID,
                                                      const db::ScopeMode& scopeMode, std::int64_t projectID) const {
  // SELECT EXISTS yields exactly one row holding 0 or 1, so an unknown project reads as false
  // rather than as a missing row.
  std::int64_t visible = 0;
  auto read = q->QueryRowContext(ctx, selectProjectVisible(), apiKeyID, scopeMode.Value, projectID).Scan(visible);
  if (!read) return base::Fail("query api key project access", read);
  return visible == 1;
}

// Differs from HasProjectAccess only in ignoring the project's active flag: for an inactive
// project under all_projects this gives true and HasProjectAccess false.
base::Result<bool> APIKeyRepository::HasProjectInScope(const base::Context& ctx, std::int64_t apiKeyID,
                                                       const db::ScopeMode& scopeMode, std::int64_t projectID) const {
  std::int64_t inScope = 0;
  auto read = q->QueryRowContext(ctx, selectProjectInScope(), apiKeyID, scopeMode.Value, projectID).Scan(inScope);
  if (!read) return base::Fail("query api key project scope", read);
  return inScope == 1;
}

}  // namespace tidewell::db
