/*
 * Turns a Range header into start and length pairs clipped to the content's size, and judges
 * whether a set of them is worth honouring. ParseRange keeps the order of the header and does not
 * check ranges against each other; IgnoreRanges does that on a sorted copy.
 */
#include "web/byte_range.h"

#include <algorithm>
#include <optional>

#include "base/codec.h"
#include "web/blanks.h"

namespace tidewell::web {

// A sentinel of its own lets callers tell a range outside the content from a malformed header,
// which fails with a plain error.
const base::Error ErrNoOverlap = base::Error::Sentinel("invalid range: failed to overlap");

namespace {

// A base-10 64-bit integer with an optional sign.
std::optional<std::int64_t> parseInt(std::string_view s) {
  const base::Result<std::int64_t> n = base::ParseDecimal(s, base::Sign::PlusOrMinus);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace

base::Result<std::vector<ByteRange>> ParseRange(std::string_view header, std::int64_t size) {
  std::vector<ByteRange> ranges;
  // No header is a success with no ranges, not an error.
  if (header.empty()) return ranges;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return base::Fail("invalid range");
  header.remove_prefix(kPrefix.size());
  bool noOverlap = false;
  while (true) {
    const std::size_t comma = header.find(',');
    const std::string_view item = TrimBlanks(header.substr(0, comma));
    // Empty items between commas are skipped, so "bytes=0-1,,4-5" gives two ranges.
    if (!item.empty()) {
      const std::size_t dash = item.find('-');
      if (dash == std::string_view::npos) return base::Fail("invalid range");
      const std::string_view first = TrimBlanks(item.substr(0, dash));
      const std::string_view last = TrimBlanks(item.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        // A suffix: the last n bytes.
        if (last.empty() || last.front() == '-') return base::Fail("invalid range");
        std::optional<std::int64_t> n = parseInt(last);
        if (!n || *n < 0) return base::Fail("invalid range");
        if (*n == 0 || size == 0) {
          noOverlap = true;  // nothing to select
        } else {
          // With size 10, "-3" gives start 7 and length 3; "-20" is cut to the whole content,
          // start 0 and length 10.
          r.Start = size - std::min(*n, size);
          r.Length = size - r.Start;
          ranges.push_back(r);
        }
      } else {
        std::optional<std::int64_t> start = parseInt(first);
        if (!start || *start < 0) return base::Fail("invalid range");
        // A start at or past the size selects nothing, and the end is then not looked at.
        if (*start >= size) {
          noOverlap = true;
        } else {
          r.Start = *start;
          if (last.empty()) {
            r.Length = size - r.Start;
          } else {
            std::optional<std::int64_t> end = parseInt(last);
            if (!end || r.Start > *end) return base::Fail("invalid range");
            // The last position is inclusive, hence the + 1: "5-100" of 10 bytes gives 9 - 5 + 1 =
            // 5. Clipping first keeps the + 1 from overflowing on a huge end.
            r.Length = std::min(*end, size - 1) - r.Start + 1;
          }
          ranges.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // One usable range is enough: with size 10, "0-1,50-60" returns only the first.
  if (noOverlap && ranges.empty()) return base::Fail(ErrNoOverlap);
  return ranges;
}

// True for too many ranges, for lengths that add up to more than the content, or for overlaps.
// Expects ranges as ParseRange returns them, with starts and lengths that are not negative.
bool IgnoreRanges(std::span<const ByteRange> ranges, std::int64_t size) {
  if (ranges.size() > kMaxRanges) return true;
  std::vector<ByteRange> sorted(ranges.begin(), ranges.end());
  std::sort(sorted.begin(), sorted.end(), [](const ByteRange& a, const ByteRange& b) { return a.Start < b.Start; });
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Compared as remainders, so that no sum can overflow.
    if (sorted[i].Length > size - sum) return true;
    sum += sorted[i].Length;
    // After sorting, checking neighbours is enough to find an overlap. Start 0 with length 5 and
    // start 4 overlap, as 4 < 5; a start of 5 merely adjoins. Subtracting starts avoids an
    // overflowing start + length.
    if (i > 0 && sorted[i].Start - sorted[i - 1].Start < sorted[i - 1].Length) return true;
  }
  return false;
}

}  // namespace tidewell::web
