// Texts the admin pages show for stored values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tidewell::http {

// A byte count for people: "0 B" up to "1023 B", then KB, MB, GB and TB of
// 1,024 of the unit below, with one decimal below 100 ("1.5 MB", "250 MB").
// Negative counts read as 0.
[[nodiscard]] std::string formatByteSize(std::int64_t bytes);

// A point in time for people, in UTC to the minute: "21 Dec 2026, 09:36 UTC"
// (the day without a leading zero, the seconds cut off).
[[nodiscard]] std::string formatReadableTime(base::Time t);

// The five scope modes in the order forms offer them.
[[nodiscard]] std::array<std::string_view, 5> allScopeModes();

// A short name of a scope mode ("All projects"); the stored text itself when
// it is none of the five.
[[nodiscard]] std::string scopeModeLabel(std::string_view mode);

// One sentence saying what a scope mode lets a key see; empty for an unknown mode.
[[nodiscard]] std::string scopeModeHint(std::string_view mode);

}  // namespace tidewell::http
