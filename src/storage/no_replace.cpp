/*
 * Moves a file without ever replacing the destination, by rename where the flag is supported and
 * otherwise by link and unlink; an existing destination is an outcome, not an error.
 */
#include "storage/no_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/fs.h"

namespace tidewell::storage {

namespace {

base::Error pathError(std::string_view op, const std::string& path, int err) {
  return base::PathError(op, path, std::error_code(err, std::generic_category()));
}

}  // namespace

base::Result<MoveOutcome> moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveOutcome::Moved;
  // Saved at once, since later calls may change errno.
  const int err = errno;
  if (err == EEXIST) return MoveOutcome::DestinationExists;
  // These codes can mean that the kernel or file system lacks the flag. If the cause was another,
  // link reports its own error.
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) return linkNoReplace(from, to);
  return base::Fail(pathError("rename", from, err));
}

base::Result<MoveOutcome> linkNoReplace(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST) return MoveOutcome::DestinationExists;
    return base::Fail(pathError("link", from, err));
  }
  (void)::unlink(from.c_str());
  return MoveOutcome::Moved;
}

}  // namespace tidewell::storage
