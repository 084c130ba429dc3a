// The one text form of stored points in time: UTC at whole seconds,
// "2025-03-01T09:05:07Z". Fixed width and always UTC, so text order is time order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tidewell::base {

// The 20-character UTC form; the fraction of a second is cut off, not rounded.
[[nodiscard]] std::string formatTimestamp(Time t);

// Strict RFC 3339: date, capital T, time, optional fraction, then Z or a
// +hh:mm / -hh:mm offset. The result is in UTC; fractions below a
// microsecond are dropped. Fails with "parse timestamp %q: <reason>".
[[nodiscard]] Result<Time> parseTimestamp(std::string_view text);

// Absent for NULL or blank text; otherwise parseTimestamp of the text as stored.
[[nodiscard]] Result<std::optional<Time>> parseNullableTimestamp(const std::optional<std::string>& text);

}  // namespace tidewell::base
