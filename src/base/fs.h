// File-system steps with errors in the form "op path: reason".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace tidewell::base {

// The system's text for errno err, starting lower case: "no such file or directory".
[[nodiscard]] std::string ErrnoText(int err);

// "op: <ErrnoText(err)>", such as "read: connection reset by peer".
[[nodiscard]] Error SysError(std::string_view op, int err);

// "open /x: no such file or directory".
[[nodiscard]] Error PathError(std::string_view op, const std::filesystem::path& path, std::error_code ec);

// Creates dir and its missing parents with the given permission bits (before the umask).
[[nodiscard]] Result<void> MakeDirs(const std::filesystem::path& dir, unsigned mode);

// The absolute path with every symbolic link followed as far as it exists,
// dangling links included, and cleaned; the part below the deepest existing
// directory is kept as written. Where a path leads once it is created.
// Fails on a relative path, a link loop or an element that cannot be examined.
[[nodiscard]] Result<std::string> ResolveLinks(std::string_view path);

// Writes all of data to fd, retrying short writes and interruptions. Error:
// SysError(op, errno), such as "write /x: no space left on device".
[[nodiscard]] Result<void> WriteAll(int fd, std::string_view data, std::string_view op);

// The whole content of a file.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace tidewell::base
