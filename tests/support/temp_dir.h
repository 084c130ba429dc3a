// A temporary directory removed with everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell::testing {

class TempDir {
 public:
  TempDir();
  // A directory below parent instead of the system's temporary directory.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

  // Writes content to a file below the directory, creating parent folders.
  std::filesystem::path Write(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file ("" when it cannot be read).
[[nodiscard]] std::string ReadFile(const std::filesystem::path& path);

}  // namespace tidewell::testing
