// Row readers: one per record form, each reading the columns of one row in a
// fixed order (see each function) from a Row or from Rows positioned on a row.
// A fetch failure (ErrNoRows included) is returned unchanged; a timestamp that
// does not parse fails with "parse <record> <column>: %w". Flags are true only
// when they hold exactly 1; a nullable timestamp that is NULL or blank is absent.
#pragma once

#include "base/error.h"
#include "db/querier.h"
#include "db/records.h"

namespace tidewell::db {

// id, email, password_hash, role, is_active, created_at, updated_at, last_login_at
[[nodiscard]] base::Result<User> scanUser(rowScanner& row);

// id, user_id, token_hash, expires_at, last_seen_at, invalidated_at, ip_address, user_agent, created_at
[[nodiscard]] base::Result<Session> scanSession(rowScanner& row);

// The nine session columns, then the eight user columns.
[[nodiscard]] base::Result<SessionWithUser> scanSessionWithUser(rowScanner& row);

// id, name, slug, description, is_active, created_at, updated_at
[[nodiscard]] base::Result<Project> scanProject(rowScanner& row);

// The seven project columns, then tag_count, release_count.
[[nodiscard]] base::Result<ProjectListItem> scanProjectListItem(rowScanner& row);

// id, name, slug, description, created_at, updated_at
[[nodiscard]] base::Result<Tag> scanTag(rowScanner& row);

// The six tag columns, then project_count.
[[nodiscard]] base::Result<TagListItem> scanTagListItem(rowScanner& row);

// id, project_id, version, build, filename, storage_path, checksum_sha256, size_bytes,
// content_type, release_notes, created_at, updated_at, uploaded_by_user_id, is_active,
// uploaded_by_api_key_id
[[nodiscard]] base::Result<Release> scanRelease(rowScanner& row);

// The fifteen release columns, then the uploader's email, the uploading key's
// name and its prefix.
[[nodiscard]] base::Result<ReleaseListItem> scanReleaseListItem(rowScanner& row);

// id, name, key_prefix, key_hash, description, scope_mode, can_download, can_upload,
// can_delete, can_manage_projects, is_active, expires_at, created_at, updated_at,
// last_used_at, created_by_user_id
[[nodiscard]] base::Result<APIKey> scanAPIKey(rowScanner& row);

// The sixteen key columns, then project_rule_count, tag_rule_count.
[[nodiscard]] base::Result<APIKeyListItem> scanAPIKeyListItem(rowScanner& row);

// id, created_at, actor_user_id, actor_email, actor_api_key_id, actor_key_prefix,
// action, target_type, target_id, summary, client_addr
[[nodiscard]] base::Result<AuditLog> scanAuditLog(rowScanner& row);

}  // namespace tidewell::db
