/*
 * Defines the errors that callers of the store test for, and the step that ends the writing of a
 * staging file.
 */
#include "storage/artifact_store.h"

#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

namespace tidewell::storage {

const base::Error ErrNotExist = base::Error::Sentinel(base::ErrnoText(ENOENT));
const base::Error ErrNotLinkable = base::Error::Sentinel("file cannot be linked into the staging directory");
const base::Error ErrUnavailable = base::Error::Sentinel("artifact storage unavailable");

base::Result<void> SyncAndClose(base::UniqueFd& file) {
  // Released first, so that file's destructor cannot close the same descriptor again.
  const int fd = file.Release();
  if (::fsync(fd) != 0) {
    // Saved because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return base::Fail(base::SysError("fsync", err));
  }
  if (::close(fd) != 0) return base::Fail(base::SysError("close", errno));
  return {};
}

}  // namespace tidewell::storage
