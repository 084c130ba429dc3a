/*
 * Maps a permission name to the matching flag of a key by exact text comparison; a name outside
 * the four is refused.
 */
#include "apikeys/permission.h"

namespace tidewell::apikeys {

bool HasPermission(const db::APIKey& key, Permission permission) {
  if (permission.Value == CanDownload.Value) return key.CanDownload;
  if (permission.Value == CanUpload.Value) return key.CanUpload;
  if (permission.Value == CanDelete.Value) return key.CanDelete;
  if (permission.Value == CanManageProjects.Value) return key.CanManageProjects;
  return false;
}

}  // namespace tidewell::apikeys
