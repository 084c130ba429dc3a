// The records that repositories read rows into. Each read returns new copies
// owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"

namespace tidewell::db {

// Which projects an API key may see; stored as text in api_keys.scope_mode.
// Kept as text so that an unknown stored value still reads (and sees nothing).
struct ScopeMode {
  std::string Value;

  static constexpr const char* AllProjects = "all_projects";
  static constexpr const char* ProjectAllowList = "project_allow_list";
  static constexpr const char* ProjectDenyList = "project_deny_list";
  static constexpr const char* TagAllowList = "tag_allow_list";
  static constexpr const char* TagDenyList = "tag_deny_list";

  // One of the five values, byte for byte.
  [[nodiscard]] bool Valid() const;
  [[nodiscard]] bool UsesProjectRules() const;
  [[nodiscard]] bool UsesTagRules() const;
  bool operator==(const ScopeMode&) const = default;
};

// An operator's role, stored as text in users.role; unknown values read unchanged.
struct UserRole {
  std::string Value;

  static constexpr const char* Admin = "admin";
  static constexpr const char* Editor = "editor";
  static constexpr const char* Viewer = "viewer";
  bool operator==(const UserRole&) const = default;
};

struct User {
  std::int64_t ID = 0;
  std::string Email;
  std::string PasswordHash;
  UserRole Role;
  bool IsActive = false;
  base::Time CreatedAt;
  base::Time UpdatedAt;
  std::optional<base::Time> LastLoginAt;
};

struct Session {
  std::int64_t ID = 0;
  std::int64_t UserID = 0;
  std::string TokenHash;
  base::Time ExpiresAt;
  std::optional<base::Time> LastSeenAt;
  std::optional<base::Time> InvalidatedAt;
  std::string IPAddress;
  std::string UserAgent;
  base::Time CreatedAt;
};

struct SessionWithUser {
  db::Session Session;
  db::User User;
};

struct Project {
  std::int64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Description;
  bool IsActive = false;
  base::Time CreatedAt;
  base::Time UpdatedAt;
};

struct ProjectListItem {
  db::Project Project;
  std::int64_t TagCount = 0;
  std::int64_t ReleaseCount = 0;
};

struct Tag {
  std::int64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Description;
  base::Time CreatedAt;
  base::Time UpdatedAt;
};

struct TagListItem {
  db::Tag Tag;
  std::int64_t ProjectCount = 0;
};

struct Release {
  std::int64_t ID = 0;
  std::int64_t ProjectID = 0;
  std::string Version;
  std::string Build;
  std::string Filename;
  std::string StoragePath;
  std::string ChecksumSHA256;
  std::int64_t SizeBytes = 0;
  std::string ContentType;
  std::string ReleaseNotes;
  base::Time CreatedAt;
  base::Time UpdatedAt;
  std::optional<std::int64_t> UploadedByUserID;
  bool IsActive = false;
  std::optional<std::int64_t> UploadedByAPIKeyID;  // set for uploads through the client API
  std::string Platform;                            // "" for any platform
  std::string ChecksumSHA512;                      // "" for rows stored before it was computed
  std::string SignatureMinisign;                   // the .minisig text; "" when unsigned
  std::string SignatureEd25519;                    // base64 of the raw 64-byte signature; "" when unsigned
};

struct ReleaseListItem {
  db::Release Release;
  std::string UploadedByEmail;
  // The uploading key's name and display prefix; "" when a person uploaded it.
  std::string UploadedByAPIKeyName;
  std::string UploadedByAPIKeyPrefix;
};

struct APIKey {
  std::int64_t ID = 0;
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
  base::Time CreatedAt;
  base::Time UpdatedAt;
  std::optional<base::Time> LastUsedAt;
  std::optional<std::int64_t> CreatedByUserID;

  // True from the expiry second onwards; never for a key without expiry.
  [[nodiscard]] bool Expired(base::Time now) const;
};

struct APIKeyListItem {
  db::APIKey APIKey;
  std::int64_t ProjectRuleCount = 0;
  std::int64_t TagRuleCount = 0;
};

// One row of the audit trail. The actor is a user (id and email), an API key
// (id and prefix) or nobody (a failed sign-in); the ids may name rows that no
// longer exist, which is why the email and prefix are kept beside them.
struct AuditLog {
  std::int64_t ID = 0;
  base::Time CreatedAt;
  std::optional<std::int64_t> ActorUserID;
  std::string ActorEmail;
  std::optional<std::int64_t> ActorAPIKeyID;
  std::string ActorKeyPrefix;
  std::string Action;
  std::string TargetType;
  std::optional<std::int64_t> TargetID;
  std::string Summary;  // a JSON object
  std::string ClientAddr;
};

}  // namespace tidewell::db
