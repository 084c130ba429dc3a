// Moving a file to a name only while nothing is there, as one step towards
// other movers.
#pragma once

#include <string>

#include "base/error.h"

namespace tidewell::storage {

enum class MoveOutcome { Moved, DestinationExists };

// Renames from to to with renameat2(RENAME_NOREPLACE); on a file system
// without it, falls back to linkNoReplace. Error: "rename <from>: %w".
[[nodiscard]] base::Result<MoveOutcome> moveNoReplace(const std::string& from, const std::string& to);

// Hard-links from as to (which fails when to exists), then unlinks from; a
// failed unlink leaves an extra name in the staging directory, not a broken
// artifact, and is ignored. Error: "link <from>: %w".
[[nodiscard]] base::Result<MoveOutcome> linkNoReplace(const std::string& from, const std::string& to);

}  // namespace tidewell::storage
