/*
 * Manages client keys on top of the database store. Creating and editing run alike: the settings
 * are normalized first, then the key row, its scope rules and the audit record are written through
 * one transaction callback, which stops at the first error. Authentication trims and hashes the
 * presented text, finds the row by that hash and stamps its last use at most once per second. The
 * two authenticating methods differ in where the caller's own reads and the stamp run, and both
 * leave the final verdict to authState.
 */
#include "apikeys/service.h"

#include <chrono>
#include <span>

#include "apikeys/key.h"
#include "audit/events.h"
#include "base/text.h"
#include "db/errors.h"

namespace tidewell::apikeys {

// Blank text, an unknown hash, an inactive key and an expired key all end in this one error, so
// the caller cannot tell them apart by it.
const base::Error ErrUnauthenticated = base::Error::Sentinel("api key unauthenticated");

namespace {

// Keeps only the rule kind the mode uses; mode has passed validation.
base::Result<void> syncScopeAccess(const base::Context& ctx, const db::APIKeyRepository& keys, std::int64_t keyID,
                                   const db::ScopeMode& mode, std::span<const std::int64_t> projectIDs,
                                   std::span<const std::int64_t> tagIDs) {
  // Clearing the other kind matters when an edit changes the mode: a key that had tag rule 4 and
  // now names project 7 loses the tag row before project 7 is stored. Without it the old rows
  // would stay behind and show up in storedRules.
  if (mode.UsesProjectRules()) {
    if (auto cleared = keys.ClearTagAccess(ctx, keyID); !cleared) return cleared;
    return keys.ReplaceProjectAccess(ctx, keyID, projectIDs);
  }
  if (mode.UsesTagRules()) {
    if (auto cleared = keys.ClearProjectAccess(ctx, keyID); !cleared) return cleared;
    return keys.ReplaceTagAccess(ctx, keyID, tagIDs);
  }
  // A mode with neither kind of rule ends with both lists empty, whatever ids were passed in.
  if (auto cleared = keys.ClearProjectAccess(ctx, keyID); !cleared) return cleared;
  return keys.ClearTagAccess(ctx, keyID);
}

// The ids the key's stored rules name.
base::Result<audit::KeyRules> storedRules(const base::Context& ctx, const db::APIKeyRepository& keys,
                                          std::int64_t keyID) {
  // Update calls this before syncScopeAccess, which replaces the very rows read here. Only the ids
  // are kept, and an error from either list goes back unchanged.
  auto projects = keys.ListProjectAccess(ctx, keyID);
  if (!projects) return base::Fail(projects.error());
  auto tags = keys.ListTagAccess(ctx, keyID);
  if (!tags) return base::Fail(tags.error());
  audit::KeyRules rules;
  for (const db::Project& project : *projects) rules.ProjectIDs.push_back(project.ID);
  for (const db::Tag& tag : *tags) rules.TagIDs.push_back(tag.ID);
  return rules;
}

bool usable(const db::APIKey& key, base::Time now) { return key.IsActive && !key.Expired(now); }

// The stamp is stored in whole seconds, so a key already stamped this second
// holds exactly what the write would store: a polling client then costs no write.
bool stampDue(const db::APIKey& key, base::Time now) {
  // A key stamped at 12:00:05.2 is not due at 12:00:05.9, since both round down to second 5, but
  // it is due at 12:00:06.0. A key without a stamp is due at once.
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  return !key.LastUsedAt || std::chrono::floor<std::chrono::seconds>(*key.LastUsedAt) != second;
}

// The answer for a looked-up key: the errors in the order Authenticate gives them.
base::Result<AuthState> authState(const base::Result<void>& visited, base::Result<db::APIKey>& key,
                                  const base::Result<void>& touched, base::Time now) {
  // Must come first: when the visit fails before its lookup runs, key still holds the ErrNotFound
  // it started with, and the next line would report a database failure as a bad key.
  if (!visited) return base::Fail("lookup api key", visited);
  if (!key && base::Is(key.error(), db::ErrNotFound)) return base::Fail(ErrUnauthenticated);
  if (!key) return base::Fail("lookup api key", key);
  // Judged before the stamp's result, with the same now the callers used when deciding whether to
  // stamp.
  if (!usable(*key, now)) return base::Fail(ErrUnauthenticated);
  if (!touched) return base::Fail("touch api key last_used_at", touched);
  // The row was read before any stamp was written, so it holds the earlier time. The returned copy
  // gets now even if no write was due.
  key->LastUsedAt = now;
  return AuthState{std::move(*key)};
}

}  // namespace

Service NewService(db::Store store, const base::Logger* logger) {
  // Static because the service goes on using both through clock_ and random_ after this function
  // has returned.
  static const base::SystemClock clock;
  static base::CryptoRandom random;
  return NewService(std::move(store), clock, random, logger);
}

Service NewService(db::Store store, const base::Clock& clock, base::RandomSource& random, const base::Logger* logger) {
  return Service(std::move(store), clock, random, logger);
}

base::Result<CreateResult> Service::Create(const base::Context& ctx, const CreateParams& params,
                                           const audit::Actor& by) const {
  // Everything below reads the normalized copy p, not params. The error goes back without a prefix
  // because the admin pages match its text.
  auto normalized = normalizeCreateParams(params);
  if (!normalized) return base::Fail(normalized.error());
  const CreateParams& p = *normalized;

  // Without a token this stays empty, the lookup below is skipped and each call makes a new key.
  std::optional<std::string> tokenHash;
  if (!p.CreateToken.empty()) tokenHash = base::Sha256Hex(p.CreateToken);
  for (int attempt = 0; attempt < createRetryLimit; ++attempt) {
    auto key = generateAPIKey(*random_);
    if (!key) return base::Fail(key.error());
    // Declared inside the loop, so that nothing from a failed attempt reaches the next one.
    db::APIKey stored;
    bool alreadyCreated = false;
    auto done = store_.WithTx(ctx, [&](db::TxStore& tx) -> base::Result<void> {
      // Looked up in the transaction that would insert: two posts of one form
      // cannot both miss it.
      if (tokenHash) {
        auto earlier = tx.APIKeys.GetByCreateTokenHash(ctx, *tokenHash);
        // Returns before any insert, rule write or audit record; the key drawn for this attempt is
        // dropped.
        if (earlier) {
          stored = std::move(*earlier);
          alreadyCreated = true;
          return {};
        }
        if (!base::Is(earlier.error(), db::ErrNotFound)) return base::Fail(earlier.error());
      }
      // Only the prefix and the hash of the drawn key are handed to the database; Raw stays here
      // until the result is returned.
      auto created = tx.APIKeys.Create(ctx, db::CreateAPIKeyParams{
                                                .Name = p.Name,
                                                .KeyPrefix = key->Prefix,
                                                .KeyHash = key->Hash,
                                                .Description = p.Description,
                                                .ScopeMode = p.ScopeMode,
                                                .CanDownload = p.CanDownload,
                                                .CanUpload = p.CanUpload,
                                                .CanDelete = p.CanDelete,
                                                .CanManageProjects = p.CanManageProjects,
                                                .IsActive = true,
                                                .ExpiresAt = p.ExpiresAt,
                                                .CreatedByUserID = p.CreatedByUserID,
                                                .CreateTokenHash = tokenHash,
                                            });
      if (!created) return base::Fail(created.error());
      // Follows the insert because the rules need the new row's id.
      if (auto synced = syncScopeAccess(ctx, tx.APIKeys, created->ID, p.ScopeMode, p.ProjectIDs, p.TagIDs); !synced) {
        return synced;
      }
      // Moved before the audit call, which describes the key from stored.
      stored = std::move(*created);
      return audit::Record(ctx, tx, logger_, by,
                           audit::APIKeyCreated(stored, {.ProjectIDs = p.ProjectIDs, .TagIDs = p.TagIDs}));
    });
    // The raw text is empty here: the earlier key was stored without it, so it cannot be given out
    // a second time.
    if (done && alreadyCreated) return CreateResult{std::move(stored), "", true};
    if (done) return CreateResult{std::move(stored), std::move(key->Raw)};
    // A conflict is the key hash, or the token taken by a post that committed
    // first, which the next attempt finds: draw again.
    if (!base::Is(done.error(), db::ErrConflict)) return base::Fail("create api key", done);
  }
  // Reached only when every attempt ended in a conflict.
  return base::Fail("create api key: could not generate a unique key");
}

base::Result<std::string> Service::NewCreateToken() const {
  // Nothing is stored at this point; a token first leaves a trace when Create saves its hash with
  // a key.
  auto bytes = base::RandomBytes(*random_, createTokenBytes);
  if (!bytes) return base::Fail("generate create token", bytes);
  return base::Base64URLEncode(*bytes);
}

base::Result<db::APIKey> Service::Update(const base::Context& ctx, std::int64_t id, const UpdateParams& params,
                                         const audit::Actor& by) const {
  auto normalized = normalizeUpdateParams(params);
  if (!normalized) return base::Fail(normalized.error());
  const UpdateParams& p = *normalized;

  auto done = store_.WithTx(ctx, [&](db::TxStore& tx) -> base::Result<void> {
    // The row and its rules are read before the writes, in the same transaction, as the audit
    // event compares the state before with the state after.
    auto existing = tx.APIKeys.GetByID(ctx, id);
    if (!existing) return base::Fail(existing.error());
    auto rulesBefore = storedRules(ctx, tx.APIKeys, id);
    if (!rulesBefore) return base::Fail(rulesBefore.error());
    auto updated = tx.APIKeys.Update(ctx, id,
                                     db::UpdateAPIKeyParams{
                                         .Name = p.Name,
                                         .Description = p.Description,
                                         .ScopeMode = p.ScopeMode,
                                         .CanDownload = p.CanDownload,
                                         .CanUpload = p.CanUpload,
                                         .CanDelete = p.CanDelete,
                                         .CanManageProjects = p.CanManageProjects,
                                         .ExpiresAt = p.ExpiresAt,
                                     });
    if (!updated) return base::Fail(updated.error());
    if (auto synced = syncScopeAccess(ctx, tx.APIKeys, id, p.ScopeMode, p.ProjectIDs, p.TagIDs); !synced) {
      return synced;
    }
    return audit::Record(
        ctx, tx, logger_, by,
        audit::APIKeyUpdated(*existing, *rulesBefore, *updated, {.ProjectIDs = p.ProjectIDs, .TagIDs = p.TagIDs}));
  });
  // A missing key is passed on without the prefix that other failures get.
  if (!done && base::Is(done.error(), db::ErrNotFound)) return base::Fail(done.error());
  if (!done) return base::Fail("update api key", done);
  // Runs after the transaction, so an error from this read does not mean that the edit failed.
  return store_.APIKeys.GetByID(ctx, id);
}

base::Result<void> Service::SetActive(const base::Context& ctx, std::int64_t id, bool active,
                                      const audit::Actor& by) const {
  return store_.WithTx(ctx, [&](db::TxStore& tx) -> base::Result<void> {
    // Loaded before the flag changes, so the audit event describes the key as it was. The current
    // state is not compared: activating an active key is written and recorded again.
    auto key = tx.APIKeys.GetByID(ctx, id);
    if (!key) return base::Fail(key.error());
    if (auto set = tx.APIKeys.SetActive(ctx, id, active); !set) return set;
    return audit::Record(ctx, tx, logger_, by, active ? audit::APIKeyActivated(*key) : audit::APIKeyRevoked(*key));
  });
}

base::Result<std::vector<db::APIKeyListItem>> Service::List(const base::Context& ctx) const {
  return store_.APIKeys.List(ctx);
}

base::Result<db::APIKey> Service::GetByID(const base::Context& ctx, std::int64_t id) const {
  return store_.APIKeys.GetByID(ctx, id);
}

base::Result<std::vector<db::Project>> Service::ListProjectAccess(const base::Context& ctx, std::int64_t id) const {
  return store_.APIKeys.ListProjectAccess(ctx, id);
}

base::Result<std::vector<db::Tag>> Service::ListTagAccess(const base::Context& ctx, std::int64_t id) const {
  return store_.APIKeys.ListTagAccess(ctx, id);
}

base::Result<std::vector<db::Project>> Service::ListAccessibleProjects(const base::Context& ctx,
                                                                       const db::APIKey& key) const {
  return store_.APIKeys.ListAccessibleProjects(ctx, key.ID, key.ScopeMode);
}

base::Result<bool> Service::CanAccessProject(const base::Context& ctx, const db::APIKey& key,
                                             std::int64_t projectID) const {
  return store_.APIKeys.HasProjectAccess(ctx, key.ID, key.ScopeMode, projectID);
}

base::Result<AuthState> Service::Authenticate(const base::Context& ctx, std::string_view rawKey) const {
  // Trimmed before hashing, since a single trailing newline would give a different hash and the
  // key would not be found.
  const std::string_view presented = base::TrimSpace(rawKey);
  if (presented.empty()) return base::Fail(ErrUnauthenticated);
  const std::string hash = hashAPIKey(presented);
  const base::Time now = clock_->Now();
  // A starting value for the case that the callback never runs; authState looks at visited before
  // it trusts this.
  base::Result<db::APIKey> key = base::Fail(db::ErrNotFound);
  base::Result<void> touched;
  // The lookup and the stamp wait for the connection once.
  auto visited = store_.DB->Visit(ctx, [&] {
    key = store_.APIKeys.GetByHash(ctx, hash);
    // Unusable keys are not stamped. When no stamp is due, touched keeps its initial success.
    if (key && usable(*key, now) && stampDue(*key, now)) touched = store_.APIKeys.TouchLastUsedAt(ctx, key->ID, now);
  });
  return authState(visited, key, touched, now);
}

base::Result<AuthState> Service::authenticateReading(const base::Context& ctx, std::string_view rawKey,
                                                     void (*call)(void*, const db::APIKey&), void* reads) const {
  const std::string_view presented = base::TrimSpace(rawKey);
  if (presented.empty()) return base::Fail(ErrUnauthenticated);
  const std::string hash = hashAPIKey(presented);
  const base::Time now = clock_->Now();
  base::Result<db::APIKey> key = base::Fail(db::ErrNotFound);
  auto visited = store_.DB->VisitReading(ctx, [&] {
    key = store_.APIKeys.GetByHash(ctx, hash);
    // The caller's reads run in the same visit as the lookup, and only for a usable key; reads is
    // passed through untouched. They finish before the stamp is tried, so this function can still
    // return an error after they have run.
    if (key && usable(*key, now)) call(reads, *key);
  });
  base::Result<void> touched;
  // Due once a second for a polling key: the write leaves the read transaction
  // and the reads' visit alone.
  if (visited && key && usable(*key, now) && stampDue(*key, now)) {
    auto stamped = store_.DB->Visit(ctx, [&] { touched = store_.APIKeys.TouchLastUsedAt(ctx, key->ID, now); });
    // Folded into touched so that authState reports it as a failed stamp and not as a failed
    // lookup.
    if (!stamped) touched = base::Fail(stamped.error());
  }
  return authState(visited, key, touched, now);
}

}  // namespace tidewell::apikeys
