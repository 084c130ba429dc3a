/*
 * Turns manifest entries into text and checks single entries against the disk. The two share no
 * state: formatting never touches the file system, and checking looks at path, file type and size
 * but reads no content. A file of the right size with other bytes therefore passes here, and
 * comparing checksums is left to sha256sum.
 */
#include "storage/manifest.h"

#include <system_error>

#include "base/path.h"

namespace tidewell::storage {

namespace {

// The path as sha256sum writes it, and whether it had to be escaped.
std::pair<std::string, bool> escapePath(const std::string& path) {
  std::string out;
  bool escaped = false;
  for (const char c : path) {
    switch (c) {
      case '\\':
        out += "\\\\";
        escaped = true;
        break;
      case '\n':
        out += "\\n";
        escaped = true;
        break;
      case '\r':
        out += "\\r";
        escaped = true;
        break;
      default:
        out += c;
    }
  }
  return {out, escaped};
}

}  // namespace

std::string FormatManifest(std::span<const ManifestEntry> entries) {
  std::string out =
      "# Tidewell artifacts: one file per release, relative to ARTIFACTS_DIR.\n"
      "# Verify from that directory: sha256sum -c artifacts.manifest\n";
  for (const ManifestEntry& entry : entries) {
    // The flag travels apart from the path because its backslash belongs before the checksum. The
    // size line uses the escaped path too, so a newline in a name cannot end the comment early.
    const auto [path, escaped] = escapePath(entry.Path);
    out += "# size " + std::to_string(entry.SizeBytes) + " " + path + "\n";
    if (escaped) out += "\\";
    out += entry.ChecksumSHA256 + "  " + path + "\n";
  }
  return out;
}

base::Result<void> CheckManifestEntry(const std::filesystem::path& root, const ManifestEntry& entry) {
  const std::string clean = base::CleanPath(entry.Path);
  // Both an empty path and one that folds away, such as "app/..", clean to ".".
  if (clean == ".") return base::Fail("artifact path is required");
  if (clean == ".." || clean.starts_with("../") || base::IsAbsPath(clean)) {
    return base::Fail("artifact path " + entry.Path + " escapes the artifact root");
  }
  std::error_code ec;
  const std::filesystem::path file = root / clean;
  // Does not follow a link in the last component, so a symlink is refused as not regular.
  const auto status = std::filesystem::symlink_status(file, ec);
  // These two codes go on to the exists test: a path below a plain file, like "app.zip/below",
  // counts as missing.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return base::Fail(base::Wrap("check artifact " + entry.Path, base::Error(ec.message())));
  }
  if (!std::filesystem::exists(status)) return base::Fail("artifact " + entry.Path + " is missing");
  if (!std::filesystem::is_regular_file(status)) return base::Fail("artifact " + entry.Path + " is not a regular file");
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return base::Fail(base::Wrap("check artifact " + entry.Path, base::Error(ec.message())));
  if (static_cast<std::int64_t>(size) != entry.SizeBytes) {
    return base::Fail("artifact " + entry.Path + " has " + std::to_string(size) + " bytes, expected " +
                      std::to_string(entry.SizeBytes));
  }
  return {};
}

}  // namespace tidewell::storage
