/*
 * Turns one database row into a record in two steps. The row is first fetched into a plain struct
 * of column values, through a tuple of references to its members. A finish function then copies
 * the values into the record, decides the flags and parses the timestamps. List forms append their
 * extra columns to the same tuple and share the finish function, differing in the prefix of their
 * error messages. Columns are matched by position, so a query and the tuple it feeds must change
 * together.
 */
#include "db/scan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/timestamp.h"

namespace tidewell::db {

namespace {

// Columns as fetched, before timestamps are parsed and flags decided.
struct userColumns {
  std::int64_t id = 0;
  std::string email, passwordHash, role;
  // Flags are fetched as integers and become bool later, through flag().
  std::int64_t isActive = 0;
  std::string createdAt, updatedAt;
  // Optional because this column may be NULL; the two timestamps above must hold text that parses.
  std::optional<std::string> lastLoginAt;
  // The tuple refers to this object's members, so the object must outlive it. The order is that of
  // the query's columns. Swapping two members of the same type, such as email and passwordHash,
  // would still compile and would quietly load the wrong values.
  auto refs() { return std::tie(id, email, passwordHash, role, isActive, createdAt, updatedAt, lastLoginAt); }
};

struct sessionColumns {
  std::int64_t id = 0, userID = 0;
  std::string tokenHash, expiresAt;
  // A session may lack either time, so NULL is accepted here, while expiresAt is required.
  std::optional<std::string> lastSeenAt, invalidatedAt;
  std::string ipAddress, userAgent, createdAt;
  auto refs() {
    return std::tie(id, userID, tokenHash, expiresAt, lastSeenAt, invalidatedAt, ipAddress, userAgent, createdAt);
  }
};

struct projectColumns {
  std::int64_t id = 0;
  std::string name, slug, description;
  std::int64_t isActive = 0;
  std::string createdAt, updatedAt;
  auto refs() { return std::tie(id, name, slug, description, isActive, createdAt, updatedAt); }
};

// Unlike projects, tags have no active flag.
struct tagColumns {
  std::int64_t id = 0;
  std::string name, slug, description, createdAt, updatedAt;
  auto refs() { return std::tie(id, name, slug, description, createdAt, updatedAt); }
};

struct releaseColumns {
  std::int64_t id = 0, projectID = 0;
  std::string version, build, filename, storagePath, checksumSHA256;
  std::int64_t sizeBytes = 0;
  std::string contentType, releaseNotes, createdAt, updatedAt;
  // This and uploadedByAPIKeyID are independent: a release may name a user, a key or neither.
  std::optional<std::int64_t> uploadedByUserID;
  std::int64_t isActive = 0;
  std::optional<std::int64_t> uploadedByAPIKeyID;
  std::string platform, checksumSHA512;
  // NULL is accepted here, but finishRelease turns it into an empty string.
  std::optional<std::string> signatureMinisign, signatureEd25519;
  // The members are declared in this same order, which makes it easy to check a new column against
  // the query. Append it in both places.
  auto refs() {
    return std::tie(id, projectID, version, build, filename, storagePath, checksumSHA256, sizeBytes, contentType,
                    releaseNotes, createdAt, updatedAt, uploadedByUserID, isActive, uploadedByAPIKeyID, platform,
                    checksumSHA512, signatureMinisign, signatureEd25519);
  }
};

struct apiKeyColumns {
  std::int64_t id = 0;
  std::string name, keyPrefix, keyHash, description, scopeMode;
  std::int64_t canDownload = 0, canUpload = 0, canDelete = 0, canManageProjects = 0, isActive = 0;
  // NULL means the key has no expiry time, and lastUsedAt below is NULL in the same way.
  std::optional<std::string> expiresAt;
  std::string createdAt, updatedAt;
  std::optional<std::string> lastUsedAt;
  std::optional<std::int64_t> createdByUserID;
  auto refs() {
    return std::tie(id, name, keyPrefix, keyHash, description, scopeMode, canDownload, canUpload, canDelete,
                    canManageProjects, isActive, expiresAt, createdAt, updatedAt, lastUsedAt, createdByUserID);
  }
};

struct auditLogColumns {
  std::int64_t id = 0;
  std::string createdAt;
  // The actor's ids and the target id may be NULL, while the email, key prefix and other texts are
  // plain strings.
  std::optional<std::int64_t> actorUserID;
  std::string actorEmail;
  std::optional<std::int64_t> actorAPIKeyID;
  std::string actorKeyPrefix, action, targetType;
  std::optional<std::int64_t> targetID;
  std::string summary, clientAddr;
  auto refs() {
    return std::tie(id, createdAt, actorUserID, actorEmail, actorAPIKeyID, actorKeyPrefix, action, targetType, targetID,
                    summary, clientAddr);
  }
};

// Spreads the tuple into a single Scan call with one destination per column. The tuple is passed
// by value, but its elements are references, so Scan still writes into the caller's struct.
template <typename Tuple>
base::Result<void> fetch(rowScanner& row, Tuple refs) {
  return std::apply([&](auto&... dests) { return row.Scan(dests...); }, refs);
}

// A permission column holding 2 therefore reads as not granted.
bool flag(std::int64_t value) { return value == 1; }

// Parses a timestamp that must be present. On failure out is untouched and the error starts with
// both names, so "parse release" and "created_at" give "parse release created_at: " and then the
// parser's reason.
base::Result<void> required(std::string_view what, std::string_view column, const std::string& text, base::Time& out) {
  auto parsed = base::parseTimestamp(text);
  if (!parsed) return base::Fail(std::string(what) + " " + std::string(column), parsed);
  out = *parsed;
  return {};
}

// Like required, but a missing time is a success that leaves out empty. Text that is present and
// unreadable is still an error.
base::Result<void> nullable(std::string_view what, std::string_view column, const std::optional<std::string>& text,
                            std::optional<base::Time>& out) {
  auto parsed = base::parseNullableTimestamp(text);
  if (!parsed) return base::Fail(std::string(what) + " " + std::string(column), parsed);
  out = *parsed;
  return {};
}

// what: the message prefix naming the record, such as "parse user" or "parse joined user".
base::Result<User> finishUser(const userColumns& c, std::string_view what) {
  User u;
  u.ID = c.id;
  u.Email = c.email;
  u.PasswordHash = c.passwordHash;
  u.Role = UserRole{c.role};
  u.IsActive = flag(c.isActive);
  // The checks stop at the first bad timestamp: if created_at and updated_at are both unreadable,
  // the error names created_at.
  if (auto ok = required(what, "created_at", c.createdAt, u.CreatedAt); !ok) return base::Fail(ok.error());
  if (auto ok = required(what, "updated_at", c.updatedAt, u.UpdatedAt); !ok) return base::Fail(ok.error());
  if (auto ok = nullable(what, "last_login_at", c.lastLoginAt, u.LastLoginAt); !ok) return base::Fail(ok.error());
  return u;
}

base::Result<Session> finishSession(const sessionColumns& c, std::string_view what) {
  Session s;
  s.ID = c.id;
  s.UserID = c.userID;
  s.TokenHash = c.tokenHash;
  s.IPAddress = c.ipAddress;
  s.UserAgent = c.userAgent;
  // The expiry is parsed before the other times, so it is the one reported when several are bad.
  if (auto ok = required(what, "expires_at", c.expiresAt, s.ExpiresAt); !ok) return base::Fail(ok.error());
  if (auto ok = nullable(what, "last_seen_at", c.lastSeenAt, s.LastSeenAt); !ok) return base::Fail(ok.error());
  if (auto ok = nullable(what, "invalidated_at", c.invalidatedAt, s.InvalidatedAt); !ok) {
    return base::Fail(ok.error());
  }
  if (auto ok = required(what, "created_at", c.createdAt, s.CreatedAt); !ok) return base::Fail(ok.error());
  return s;
}

// The prefix comes from the caller because single projects and list rows share this function.
base::Result<Project> finishProject(const projectColumns& c, std::string_view what) {
  Project p;
  p.ID = c.id;
  p.Name = c.name;
  p.Slug = c.slug;
  p.Description = c.description;
  p.IsActive = flag(c.isActive);
  if (auto ok = required(what, "created_at", c.createdAt, p.CreatedAt); !ok) return base::Fail(ok.error());
  if (auto ok = required(what, "updated_at", c.updatedAt, p.UpdatedAt); !ok) return base::Fail(ok.error());
  return p;
}

base::Result<Tag> finishTag(const tagColumns& c, std::string_view what) {
  Tag t;
  t.ID = c.id;
  t.Name = c.name;
  t.Slug = c.slug;
  t.Description = c.description;
  if (auto ok = required(what, "created_at", c.createdAt, t.CreatedAt); !ok) return base::Fail(ok.error());
  if (auto ok = required(what, "updated_at", c.updatedAt, t.UpdatedAt); !ok) return base::Fail(ok.error());
  return t;
}

// The uploader ids stay optional in the record, so "no uploader" remains distinct from an id of 0.
base::Result<Release> finishRelease(const releaseColumns& c, std::string_view what) {
  Release r;
  r.ID = c.id;
  r.ProjectID = c.projectID;
  r.Version = c.version;
  r.Build = c.build;
  r.Filename = c.filename;
  r.StoragePath = c.storagePath;
  r.ChecksumSHA256 = c.checksumSHA256;
  r.SizeBytes = c.sizeBytes;
  r.ContentType = c.contentType;
  r.ReleaseNotes = c.releaseNotes;
  r.UploadedByUserID = c.uploadedByUserID;
  r.IsActive = flag(c.isActive);
  r.UploadedByAPIKeyID = c.uploadedByAPIKeyID;
  r.Platform = c.platform;
  r.ChecksumSHA512 = c.checksumSHA512;
  // After this a NULL signature and an empty one look the same to users of the record.
  r.SignatureMinisign = c.signatureMinisign.value_or("");
  r.SignatureEd25519 = c.signatureEd25519.value_or("");
  if (auto ok = required(what, "created_at", c.createdAt, r.CreatedAt); !ok) return base::Fail(ok.error());
  if (auto ok = required(what, "updated_at", c.updatedAt, r.UpdatedAt); !ok) return base::Fail(ok.error());
  return r;
}

base::Result<APIKey> finishAPIKey(const apiKeyColumns& c, std::string_view what) {
  APIKey k;
  k.ID = c.id;
  k.Name = c.name;
  k.KeyPrefix = c.keyPrefix;
  k.KeyHash = c.keyHash;
  k.Description = c.description;
  k.ScopeMode = ScopeMode{c.scopeMode};
  k.CanDownload = flag(c.canDownload);
  k.CanUpload = flag(c.canUpload);
  k.CanDelete = flag(c.canDelete);
  k.CanManageProjects = flag(c.canManageProjects);
  k.IsActive = flag(c.isActive);
  k.CreatedByUserID = c.createdByUserID;
  // Required times are checked before the nullable ones, which differs from the column order,
  // where expires_at comes first.
  if (auto ok = required(what, "created_at", c.createdAt, k.CreatedAt); !ok) return base::Fail(ok.error());
  if (auto ok = required(what, "updated_at", c.updatedAt, k.UpdatedAt); !ok) return base::Fail(ok.error());
  if (auto ok = nullable(what, "expires_at", c.expiresAt, k.ExpiresAt); !ok) return base::Fail(ok.error());
  if (auto ok = nullable(what, "last_used_at", c.lastUsedAt, k.LastUsedAt); !ok) return base::Fail(ok.error());
  return k;
}

}  // namespace

base::Result<User> scanUser(rowScanner& row) {
  userColumns c;
  // Passes the fetch error on in a result of this function's type and adds no text, so callers can
  // still recognise it. The other readers do the same.
  if (auto ok = fetch(row, c.refs()); !ok) return base::Fail(ok.error());
  return finishUser(c, "parse user");
}

base::Result<Session> scanSession(rowScanner& row) {
  sessionColumns c;
  if (auto ok = fetch(row, c.refs()); !ok) return base::Fail(ok.error());
  return finishSession(c, "parse session");
}

base::Result<SessionWithUser> scanSessionWithUser(rowScanner& row) {
  sessionColumns s;
  userColumns u;
  // Both halves are read in one Scan call. Each has its own id and created_at, kept apart by
  // position alone, so the query must select all session columns before the user columns.
  if (auto ok = fetch(row, std::tuple_cat(s.refs(), u.refs())); !ok) return base::Fail(ok.error());
  // The two prefixes tell which half of the joined row held the bad timestamp.
  auto session = finishSession(s, "parse joined session");
  if (!session) return base::Fail(session.error());
  auto user = finishUser(u, "parse joined user");
  if (!user) return base::Fail(user.error());
  return SessionWithUser{std::move(*session), std::move(*user)};
}

base::Result<Project> scanProject(rowScanner& row) {
  projectColumns c;
  if (auto ok = fetch(row, c.refs()); !ok) return base::Fail(ok.error());
  return finishProject(c, "parse project");
}

base::Result<ProjectListItem> scanProjectListItem(rowScanner& row) {
  projectColumns c;
  ProjectListItem item;
  // The counts need no conversion, so they are fetched straight into the item. The project part
  // goes through its column struct and is filled in afterwards.
  if (auto ok = fetch(row, std::tuple_cat(c.refs(), std::tie(item.TagCount, item.ReleaseCount))); !ok) {
    return base::Fail(ok.error());
  }
  auto project = finishProject(c, "parse project list");
  if (!project) return base::Fail(project.error());
  item.Project = std::move(*project);
  return item;
}

base::Result<Tag> scanTag(rowScanner& row) {
  tagColumns c;
  if (auto ok = fetch(row, c.refs()); !ok) return base::Fail(ok.error());
  return finishTag(c, "parse tag");
}

base::Result<TagListItem> scanTagListItem(rowScanner& row) {
  tagColumns c;
  TagListItem item;
  // std::tie makes a one-element tuple here, so the extra column can be joined to the others.
  if (auto ok = fetch(row, std::tuple_cat(c.refs(), std::tie(item.ProjectCount))); !ok) return base::Fail(ok.error());
  auto tag = finishTag(c, "parse tag list");
  if (!tag) return base::Fail(tag.error());
  item.Tag = std::move(*tag);
  return item;
}

base::Result<Release> scanRelease(rowScanner& row) {
  releaseColumns c;
  if (auto ok = fetch(row, c.refs()); !ok) return base::Fail(ok.error());
  return finishRelease(c, "parse release");
}

base::Result<ReleaseListItem> scanReleaseListItem(rowScanner& row) {
  releaseColumns c;
  ReleaseListItem item;
  // Email, key name and key prefix must follow the release columns in this order. All three are
  // strings, so a mix-up would not be noticed by the compiler.
  if (auto ok = fetch(row, std::tuple_cat(c.refs(), std::tie(item.UploadedByEmail, item.UploadedByAPIKeyName,
                                                             item.UploadedByAPIKeyPrefix)));
      !ok) {
    return base::Fail(ok.error());
  }
  // The word "list" in the prefix separates these failures from those of scanRelease, and the
  // release tests check for it.
  auto release = finishRelease(c, "parse release list");
  if (!release) return base::Fail(release.error());
  item.Release = std::move(*release);
  return item;
}

base::Result<APIKey> scanAPIKey(rowScanner& row) {
  apiKeyColumns c;
  if (auto ok = fetch(row, c.refs()); !ok) return base::Fail(ok.error());
  return finishAPIKey(c, "parse api key");
}

base::Result<APIKeyListItem> scanAPIKeyListItem(rowScanner& row) {
  apiKeyColumns c;
  APIKeyListItem item;
  // The project rule count comes before the tag rule count; both are plain numbers that go
  // directly into the item.
  if (auto ok = fetch(row, std::tuple_cat(c.refs(), std::tie(item.ProjectRuleCount, item.TagRuleCount))); !ok) {
    return base::Fail(ok.error());
  }
  auto key = finishAPIKey(c, "parse api key list");
  if (!key) return base::Fail(key.error());
  item.APIKey = std::move(*key);
  return item;
}

// Audit rows have one form, so the record is filled here instead of in a shared finish function.
base::Result<AuditLog> scanAuditLog(rowScanner& row) {
  auditLogColumns c;
  if (auto ok = fetch(row, c.refs()); !ok) return base::Fail(ok.error());
  AuditLog a;
  a.ID = c.id;
  a.ActorUserID = c.actorUserID;
  // The strings can be moved because the column struct is local and they are not read again.
  // createdAt is not moved, since it is still to be parsed below.
  a.ActorEmail = std::move(c.actorEmail);
  a.ActorAPIKeyID = c.actorAPIKeyID;
  a.ActorKeyPrefix = std::move(c.actorKeyPrefix);
  a.Action = std::move(c.action);
  a.TargetType = std::move(c.targetType);
  a.TargetID = c.targetID;
  a.Summary = std::move(c.summary);
  a.ClientAddr = std::move(c.clientAddr);
  if (auto ok = required("parse audit log", "created_at", c.createdAt, a.CreatedAt); !ok) return base::Fail(ok.error());
  return a;
}

}  // namespace tidewell::db
