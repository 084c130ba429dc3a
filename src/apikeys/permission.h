// What a client key may do, beyond seeing projects.
#pragma once

#include <string_view>

#include "db/records.h"

namespace tidewell::apikeys {

// A permission name, as route guards ask for it.
struct Permission {
  std::string_view Value;
};

inline constexpr Permission CanDownload{"can_download"};
inline constexpr Permission CanUpload{"can_upload"};
inline constexpr Permission CanDelete{"can_delete"};
inline constexpr Permission CanManageProjects{"can_manage_projects"};

// True when permission is exactly one of the four names (case-sensitive) and
// the key's matching flag is set; false for any other text.
[[nodiscard]] bool HasPermission(const db::APIKey& key, Permission permission);

}  // namespace tidewell::apikeys
