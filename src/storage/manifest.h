// The artifacts manifest of a backup: every release's file, relative to the
// artifact root, with its size and SHA-256, in the form `sha256sum -c` reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/error.h"

namespace tidewell::storage {

struct ManifestEntry {
  std::string Path;  // storage path, relative to the artifact root
  std::int64_t SizeBytes = 0;
  std::string ChecksumSHA256;  // lower-case hex
};

// The manifest text: comment lines (which sha256sum skips) with a header and,
// before each entry, "# size <bytes> <path>"; then "<sha256>  <path>". A path
// with a backslash, newline or carriage return is escaped as sha256sum writes
// it: the line starts with a backslash and those bytes become \\, \n and \r.
[[nodiscard]] std::string FormatManifest(std::span<const ManifestEntry> entries);

// Checks that the entry's file is a regular file of its size below root
// (checked lexically, as the store resolves paths). Errors: "artifact path
// is required", "artifact path %s escapes
// the artifact root", "artifact %s is missing", "artifact %s is not a regular
// file", "artifact %s has %d bytes, expected %d", "check artifact %s: %w".
[[nodiscard]] base::Result<void> CheckManifestEntry(const std::filesystem::path& root, const ManifestEntry& entry);

}  // namespace tidewell::storage
