// The two errors every repository returns, and the helpers that produce them.
#pragma once

#include <string_view>

#include "base/error.h"

namespace tidewell::db {

// The row read, updated or deleted does not exist: "record not found".
extern const base::Error ErrNotFound;
// A uniqueness rule was broken: "record conflict".
extern const base::Error ErrConflict;

// True when the message, lower-cased, contains "unique constraint failed"
// (SQLite's text for a UNIQUE or PRIMARY KEY violation). Foreign-key, NOT NULL
// and CHECK failures are not conflicts.
[[nodiscard]] bool isUniqueConstraintError(const base::Error& err);

// ErrConflict joined with cause: "record conflict" then the cause's message,
// testable as both.
[[nodiscard]] base::Error conflictError(base::Error cause);

// The failure of a write step: a conflict around "step: cause" when the cause
// is a uniqueness violation, otherwise plainly "step: cause".
[[nodiscard]] base::Error writeError(std::string_view step, base::Error cause);

// 1 for true, 0 for false: how flags are stored.
[[nodiscard]] constexpr int boolToInt(bool value) { return value ? 1 : 0; }

}  // namespace tidewell::db
