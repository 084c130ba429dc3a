// Range request headers ("bytes=0-99,-500").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tidewell::web {

// Reported when every range starts at or beyond the end of the content.
extern const base::Error ErrNoOverlap;  // "invalid range: failed to overlap"

// Bytes [Start, Start + Length) of the content.
struct ByteRange {
  std::int64_t Start = 0;
  std::int64_t Length = 0;
};

// The ranges of a Range header for content of size bytes, in request order,
// clipped to the content; ranges that select nothing (starting at or beyond the
// end, or a suffix of 0 bytes) are dropped. No ranges for an empty header.
// Errors: "invalid range" for a header that is not a list of byte ranges,
// ErrNoOverlap when there were ranges but each selects nothing.
[[nodiscard]] base::Result<std::vector<ByteRange>> ParseRange(std::string_view header, std::int64_t size);

// The most ranges one answer sends as parts.
inline constexpr std::size_t kMaxRanges = 100;

// True when ranges of content of size bytes are not worth a partial answer:
// more than kMaxRanges of them, two that share a byte, or more bytes in all
// than size. Such a request is broken or hostile (a short header could ask
// for many times the file), so it gets the whole content instead.
[[nodiscard]] bool IgnoreRanges(std::span<const ByteRange> ranges, std::int64_t size);

}  // namespace tidewell::web
