// Internal: file-system steps with errors in the form "op path: reason".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace tidewell::db {

// "open /x: no such file or directory".
[[nodiscard]] base::Error pathError(std::string_view op, const std::filesystem::path& path, std::error_code ec);

// Creates dir and its missing parents with the given permission bits (before the umask).
[[nodiscard]] base::Result<void> makeDirs(const std::filesystem::path& dir, unsigned mode);

// The whole content of a file.
[[nodiscard]] base::Result<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace tidewell::db
