// ParseRange: every range lies inside the content and selects something, and
// the ranges written back as a header parse to the same list.
#include "web/byte_range.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "support/check.h"
#include "support/input.h"

namespace {

using tidewell::fuzz::Show;
using tidewell::web::ByteRange;
using tidewell::web::ParseRange;

std::string write(const std::vector<ByteRange>& ranges) {
  std::string out = "bytes=";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(ranges[i].Start) + "-" + std::to_string(ranges[i].Start + ranges[i].Length - 1);
  }
  return out;
}

bool same(const std::vector<ByteRange>& a, const std::vector<ByteRange>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Start != b[i].Start || a[i].Length != b[i].Length) return false;
  }
  return true;
}

}  // namespace

// Input: the content size as a decimal line (any byte counts as its value
// modulo 10; the low 63 bits are the size), then the Range header.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = tidewell::fuzz::AsText(data, size);
  const std::string_view sizeLine = tidewell::fuzz::TakeLine(input);
  std::uint64_t n = 0;
  for (const char c : sizeLine) n = n * 10 + static_cast<unsigned char>(c) % 10;
  const auto contentSize = static_cast<std::int64_t>(n & INT64_MAX);
  const std::string_view header = input;

  auto ranges = ParseRange(header, contentSize);
  if (!ranges) return 0;
  std::size_t items = 1;
  for (const char c : header) items += c == ',' ? 1 : 0;
  FUZZ_CHECK(ranges->size() <= items, Show(header));
  if (header.empty()) FUZZ_CHECK(ranges->empty(), Show(header));
  for (const ByteRange& r : *ranges) {
    FUZZ_CHECK(r.Start >= 0 && r.Length > 0 && r.Start < contentSize && r.Length <= contentSize - r.Start,
               Show(header) + " for " + std::to_string(contentSize) + " bytes gives start " + std::to_string(r.Start) +
                   " length " + std::to_string(r.Length));
  }
  if (ranges->empty()) return 0;
  const std::string again = write(*ranges);
  auto reparsed = ParseRange(again, contentSize);
  FUZZ_CHECK(reparsed.has_value() && same(*ranges, *reparsed), Show(header) + " written as " + Show(again));
  return 0;
}
