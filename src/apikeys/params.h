// The settings of a key as operators enter them, and their validation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "db/records.h"

namespace tidewell::apikeys {

// A new key's settings. Only the id list of the mode's rule kind is kept.
struct CreateParams {
  std::string Name;
  std::string Description;
  db::ScopeMode ScopeMode;
  bool CanDownload = false;
  bool CanUpload = false;
  bool CanDelete = false;
  bool CanManageProjects = false;
  std::optional<base::Time> ExpiresAt;
  std::vector<std::int64_t> ProjectIDs;
  std::vector<std::int64_t> TagIDs;
  std::optional<std::int64_t> CreatedByUserID;
  // The creation form's one-time token ("" for none): a second Create with it
  // finds the key the first one made instead of making another.
  std::string CreateToken = {};

  [[nodiscard]] bool GetCanDownload() const { return CanDownload; }
  [[nodiscard]] bool GetCanUpload() const { return CanUpload; }
  [[nodiscard]] bool GetCanDelete() const { return CanDelete; }
  [[nodiscard]] bool GetCanManageProjects() const { return CanManageProjects; }
};

// An edited key's settings; the key itself, its active state and creator stay.
struct UpdateParams {
  std::string Name;
  std::string Description;
  db::ScopeMode ScopeMode;
  bool CanDownload = false;
  bool CanUpload = false;
  bool CanDelete = false;
  bool CanManageProjects = false;
  std::optional<base::Time> ExpiresAt;
  std::vector<std::int64_t> ProjectIDs;
  std::vector<std::int64_t> TagIDs;

  [[nodiscard]] bool GetCanDownload() const { return CanDownload; }
  [[nodiscard]] bool GetCanUpload() const { return CanUpload; }
  [[nodiscard]] bool GetCanDelete() const { return CanDelete; }
  [[nodiscard]] bool GetCanManageProjects() const { return CanManageProjects; }
};

// Name and description trimmed of Unicode white space, then checked in this
// order: "api key name is required", "api key scope mode is required" (not
// one of the five modes byte for byte), "select at least one permission".
// The id lists become normalizedScopeIDs of the mode. The admin pages match
// these texts, so they must not change.
[[nodiscard]] base::Result<CreateParams> normalizeCreateParams(CreateParams params);
[[nodiscard]] base::Result<UpdateParams> normalizeUpdateParams(UpdateParams params);

// (project ids, tag ids) to store for the mode: the list of the mode's rule
// kind through dedupeIDs, the other one empty; both empty for all_projects.
[[nodiscard]] std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> normalizedScopeIDs(
    const db::ScopeMode& mode, std::span<const std::int64_t> projectIDs, std::span<const std::int64_t> tagIDs);

// The positive ids in first-seen order, each once.
[[nodiscard]] std::vector<std::int64_t> dedupeIDs(std::span<const std::int64_t> ids);

// True when any of the four permission flags is set.
template <typename P>
[[nodiscard]] bool hasAnyPermission(const P& params) {
  return params.GetCanDownload() || params.GetCanUpload() || params.GetCanDelete() || params.GetCanManageProjects();
}

}  // namespace tidewell::apikeys
