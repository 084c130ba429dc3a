// The JSON form of stored records as the admin templates read them: the
// record's fields under their names, points in time as timestamp text (null
// when absent), plus a few display texts named below. Secrets and hashes are
// never included.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "db/records.h"

namespace tidewell::http {

// ID, Name, Slug, Description, IsActive, CreatedAt, UpdatedAt, then
// CreatedAtText and UpdatedAtText: the times for people (formatReadableTime).
[[nodiscard]] nlohmann::ordered_json ToJSON(const db::Project& project);

// Project (object), TagCount, ReleaseCount.
[[nodiscard]] nlohmann::ordered_json ToJSON(const db::ProjectListItem& item);

// ID, Name, Slug, Description, CreatedAt, UpdatedAt, CreatedAtText, UpdatedAtText.
[[nodiscard]] nlohmann::ordered_json ToJSON(const db::Tag& tag);

// Tag (object), ProjectCount.
[[nodiscard]] nlohmann::ordered_json ToJSON(const db::TagListItem& item);

// Every field in order (UploadedByUserID and UploadedByAPIKeyID null when absent), then SizeText:
// the size for people (formatByteSize), CreatedAtText and UpdatedAtText.
[[nodiscard]] nlohmann::ordered_json ToJSON(const db::Release& release);

// Release (object), UploadedByEmail, UploadedByAPIKeyName, UploadedByAPIKeyPrefix.
[[nodiscard]] nlohmann::ordered_json ToJSON(const db::ReleaseListItem& item);

// Every field in order except KeyHash (ScopeMode as its text; ExpiresAt,
// LastUsedAt and CreatedByUserID null when absent), then ScopeLabel
// (scopeModeLabel).
[[nodiscard]] nlohmann::ordered_json ToJSON(const db::APIKey& key);

// APIKey (object), ProjectRuleCount, TagRuleCount.
[[nodiscard]] nlohmann::ordered_json ToJSON(const db::APIKeyListItem& item);

// A JSON array of ToJSON of each element, in order.
template <typename T>
[[nodiscard]] nlohmann::ordered_json ListJSON(const std::vector<T>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const T& item : items) list.push_back(ToJSON(item));
  return list;
}

}  // namespace tidewell::http
