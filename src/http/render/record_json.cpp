/*
 * Converts stored records to ordered JSON objects by naming each member in turn, so a field added
 * to a record does not appear until it is listed here. List items nest the JSON of their record
 * beside the counts or uploader details. Times are written twice, once as timestamp text and once
 * for people, and the small helpers turn absent optional values into null.
 */
#include "http/render/record_json.h"

#include <optional>

#include "base/timestamp.h"
#include "http/render/display_text.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;

// Null keeps the member present, so a template can name it without an unknown-name error; leaving
// the member out would not.
Json optionalTime(const std::optional<base::Time>& t) { return t ? Json(base::formatTimestamp(*t)) : Json(nullptr); }

Json optionalReadableTime(const std::optional<base::Time>& t) {
  return t ? Json(formatReadableTime(*t)) : Json(nullptr);
}

// Null marks an absent ID, which stays distinct from a stored ID of 0.
Json optionalID(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

}  // namespace

Json ToJSON(const db::Project& project) {
  Json j = Json::object();
  j["ID"] = project.ID;
  j["Name"] = project.Name;
  j["Slug"] = project.Slug;
  j["Description"] = project.Description;
  j["IsActive"] = project.IsActive;
  j["CreatedAt"] = base::formatTimestamp(project.CreatedAt);
  j["UpdatedAt"] = base::formatTimestamp(project.UpdatedAt);
  j["CreatedAtText"] = formatReadableTime(project.CreatedAt);
  j["UpdatedAtText"] = formatReadableTime(project.UpdatedAt);
  return j;
}

Json ToJSON(const db::ProjectListItem& item) {
  // Each inner pair begins with a string, so the JSON library reads the outer braces as an object
  // and not as an array of arrays.
  return {{"Project", ToJSON(item.Project)}, {"TagCount", item.TagCount}, {"ReleaseCount", item.ReleaseCount}};
}

Json ToJSON(const db::Tag& tag) {
  Json j = Json::object();
  j["ID"] = tag.ID;
  j["Name"] = tag.Name;
  j["Slug"] = tag.Slug;
  j["Description"] = tag.Description;
  j["CreatedAt"] = base::formatTimestamp(tag.CreatedAt);
  j["UpdatedAt"] = base::formatTimestamp(tag.UpdatedAt);
  j["CreatedAtText"] = formatReadableTime(tag.CreatedAt);
  j["UpdatedAtText"] = formatReadableTime(tag.UpdatedAt);
  return j;
}

Json ToJSON(const db::TagListItem& item) { return {{"Tag", ToJSON(item.Tag)}, {"ProjectCount", item.ProjectCount}}; }

Json ToJSON(const db::Release& release) {
  Json j = Json::object();
  j["ID"] = release.ID;
  j["ProjectID"] = release.ProjectID;
  j["Version"] = release.Version;
  j["Build"] = release.Build;
  j["Filename"] = release.Filename;
  j["StoragePath"] = release.StoragePath;
  j["ChecksumSHA256"] = release.ChecksumSHA256;
  j["SizeBytes"] = release.SizeBytes;
  j["ContentType"] = release.ContentType;
  j["ReleaseNotes"] = release.ReleaseNotes;
  j["CreatedAt"] = base::formatTimestamp(release.CreatedAt);
  j["UpdatedAt"] = base::formatTimestamp(release.UpdatedAt);
  j["UploadedByUserID"] = optionalID(release.UploadedByUserID);
  j["IsActive"] = release.IsActive;
  j["UploadedByAPIKeyID"] = optionalID(release.UploadedByAPIKeyID);
  j["Platform"] = release.Platform;
  j["ChecksumSHA512"] = release.ChecksumSHA512;
  // Derived from the same field as SizeBytes, so the exact number and the readable size cannot
  // disagree.
  j["SizeText"] = formatByteSize(release.SizeBytes);
  j["CreatedAtText"] = formatReadableTime(release.CreatedAt);
  j["UpdatedAtText"] = formatReadableTime(release.UpdatedAt);
  return j;
}

Json ToJSON(const db::ReleaseListItem& item) {
  return {{"Release", ToJSON(item.Release)},
          {"UploadedByEmail", item.UploadedByEmail},
          {"UploadedByAPIKeyName", item.UploadedByAPIKeyName},
          {"UploadedByAPIKeyPrefix", item.UploadedByAPIKeyPrefix}};
}

// The fields are copied by name and KeyHash is left out on purpose of the record's contract; keep
// it out when adding members.
Json ToJSON(const db::APIKey& key) {
  Json j = Json::object();
  j["ID"] = key.ID;
  j["Name"] = key.Name;
  j["KeyPrefix"] = key.KeyPrefix;
  j["Description"] = key.Description;
  j["ScopeMode"] = key.ScopeMode.Value;
  j["CanDownload"] = key.CanDownload;
  j["CanUpload"] = key.CanUpload;
  j["CanDelete"] = key.CanDelete;
  j["CanManageProjects"] = key.CanManageProjects;
  j["IsActive"] = key.IsActive;
  j["ExpiresAt"] = optionalTime(key.ExpiresAt);
  j["CreatedAt"] = base::formatTimestamp(key.CreatedAt);
  j["UpdatedAt"] = base::formatTimestamp(key.UpdatedAt);
  j["LastUsedAt"] = optionalTime(key.LastUsedAt);
  j["CreatedByUserID"] = optionalID(key.CreatedByUserID);
  // ScopeMode keeps the stored text for comparisons, while this member holds the label made from
  // that same text.
  j["ScopeLabel"] = scopeModeLabel(key.ScopeMode.Value);
  // Null when the key has no expiry, so a template can use ExpiresAtText_none for the other
  // wording.
  j["ExpiresAtText"] = optionalReadableTime(key.ExpiresAt);
  j["CreatedAtText"] = formatReadableTime(key.CreatedAt);
  j["LastUsedAtText"] = optionalReadableTime(key.LastUsedAt);
  return j;
}

Json ToJSON(const db::APIKeyListItem& item) {
  return {{"APIKey", ToJSON(item.APIKey)},
          {"ProjectRuleCount", item.ProjectRuleCount},
          {"TagRuleCount", item.TagRuleCount}};
}

}  // namespace tidewell::http
