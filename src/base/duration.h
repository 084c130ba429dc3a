// Durations written as text: "90s", "1h30m", "1.5ms", "-2m".
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tidewell::base {

// Parses an optional sign and one or more decimal numbers (a fraction after a
// point allowed), each followed by a unit: ns, us, µs, ms, s, m or h. A lone
// "0" needs no unit. Fails with a message naming the value, such as
// `invalid duration "abc"`, `missing unit in duration "10"` or
// `unknown unit "x" in duration "1x"`, also when the total does not fit in
// signed 64-bit nanoseconds.
[[nodiscard]] Result<Duration> ParseDuration(std::string_view text);

// The shortest form that ParseDuration reads back: "0s", "500ns", "1.2µs",
// "1.5ms", "2m3s", "1h0m0s", "-1.5s".
[[nodiscard]] std::string FormatDuration(Duration d);

}  // namespace tidewell::base
