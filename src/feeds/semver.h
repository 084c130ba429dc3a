// Semantic versions (semver 2.0.0), which electron-updater and Tauri compare.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tidewell::feeds {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers after '-'
  std::string build;                    // after '+'; ignored by precedence
};

// MAJOR.MINOR.PATCH with optional "-pre.release" and "+build.metadata", after an
// optional leading 'v' ("v1.2.3"). Numbers have no leading zeros; identifiers are
// non-empty [0-9A-Za-z-]. Error: `"<text>" is not a semantic version
// (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD])`.
[[nodiscard]] base::Result<SemVer> ParseSemVer(std::string_view text);

// Semver precedence: numbers numerically, a pre-release below its release,
// pre-release identifiers in turn (numeric below alphanumeric); build metadata
// is ignored, so "1.0.0+a" and "1.0.0+b" are equivalent.
[[nodiscard]] std::weak_ordering CompareSemVer(const SemVer& a, const SemVer& b);

}  // namespace tidewell::feeds
