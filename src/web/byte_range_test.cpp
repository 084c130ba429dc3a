/*
 * Checks ParseRange and IgnoreRanges against tables of literal inputs. The first table pairs a
 * header and a content size with an expected outcome, which decides whether the loop reads the
 * returned ranges or the error. The second hands ready-made ranges straight to IgnoreRanges, so
 * neither test leans on the other function. The trace shows the header and size, or the label, so
 * a failure names its row.
 */
#include "web/byte_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tidewell::web {
namespace {

// Invalid and NoOverlap are both errors, kept apart because a header can be well formed and still
// select nothing, as bytes=10- does for 10 bytes.
enum class Outcome { Ok, Invalid, NoOverlap };

TEST(ParseRange, Table) {
  struct Case {
    std::string_view header;
    std::int64_t size;
    Outcome outcome;
    // Pairs rather than ByteRange, which declares no equality operator for EXPECT_EQ to use.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // start, length
  };
  // Ends in the header are inclusive while results hold lengths, so 1-2 becomes {1, 2}. For 11
  // bytes, -2 starts at 11 - 2 = 9. In 20-,x the malformed second item outranks the first one's
  // lack of overlap.
  const Case cases[] = {
      {"", 10, Outcome::Ok, {}},
      {"bytes=", 10, Outcome::Ok, {}},
      {"bytes=  , , ", 10, Outcome::Ok, {}},
      {"bytes=0-9", 10, Outcome::Ok, {{0, 10}}},
      {"bytes=0-", 10, Outcome::Ok, {{0, 10}}},
      {"bytes=5-", 10, Outcome::Ok, {{5, 5}}},
      {"bytes=0-20", 10, Outcome::Ok, {{0, 10}}},
      {"bytes=15-,0-5", 10, Outcome::Ok, {{0, 6}}},
      {"bytes=1-2,5-", 10, Outcome::Ok, {{1, 2}, {5, 5}}},
      {"bytes=-2 , 7-", 11, Outcome::Ok, {{9, 2}, {7, 4}}},
      {"bytes=0-0 ,2-2, 7-", 11, Outcome::Ok, {{0, 1}, {2, 1}, {7, 4}}},
      {"bytes=-5", 10, Outcome::Ok, {{5, 5}}},
      {"bytes=-15", 10, Outcome::Ok, {{0, 10}}},
      {"bytes= 3 - 4 ", 10, Outcome::Ok, {{3, 2}}},
      {"bytes=10-", 10, Outcome::NoOverlap, {}},
      {"bytes=500-700,20-", 10, Outcome::NoOverlap, {}},
      {"bytes=-0", 10, Outcome::NoOverlap, {}},
      {"bytes=0-", 0, Outcome::NoOverlap, {}},
      {"bytes=-5", 0, Outcome::NoOverlap, {}},
      {"foo", 10, Outcome::Invalid, {}},
      {"Bytes=0-1", 10, Outcome::Invalid, {}},
      {"bytes=7", 10, Outcome::Invalid, {}},
      {"bytes=1-0", 10, Outcome::Invalid, {}},
      {"bytes=0-2,5-4", 10, Outcome::Invalid, {}},
      {"bytes=--5", 10, Outcome::Invalid, {}},
      {"bytes=-", 10, Outcome::Invalid, {}},
      {"bytes=A-", 10, Outcome::Invalid, {}},
      {"bytes=5-Z", 10, Outcome::Invalid, {}},
      {"bytes=0x01-0x02", 10, Outcome::Invalid, {}},
      {"bytes=99999999999999999999-", 10, Outcome::Invalid, {}},
      {"bytes=20-,x", 10, Outcome::Invalid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " size " + std::to_string(c.size));
    base::Result<std::vector<ByteRange>> got = ParseRange(c.header, c.size);
    switch (c.outcome) {
      case Outcome::Ok: {
        // An ASSERT because got is dereferenced below, and an error holds no ranges.
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        for (const ByteRange& r : *got) ranges.emplace_back(r.Start, r.Length);
        EXPECT_EQ(ranges, c.ranges);
        break;
      }
      case Outcome::Invalid:
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Message(), "invalid range");
        break;
      case Outcome::NoOverlap:
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(base::Is(got.error(), ErrNoOverlap));
        EXPECT_EQ(got.error().Message(), "invalid range: failed to overlap");
        break;
    }
  }
}

TEST(IgnoreRanges, Table) {
  struct Case {
    std::string_view label;
    std::vector<ByteRange> ranges;
    std::int64_t size;
    bool ignored;
  };
  const std::vector<ByteRange> hundred = [] {
    std::vector<ByteRange> out;
    // Starts run 0, 2, ... 198 with one byte each: the gaps keep them disjoint and 100 bytes stay
    // under 300, so only the count can matter.
    for (std::int64_t i = 0; i < 100; ++i) out.push_back({i * 2, 1});
    return out;
  }();
  std::vector<ByteRange> hundredAndOne = hundred;
  hundredAndOne.push_back({200, 1});
  // In the huge lengths row even one end, 1 + INT64_MAX, is beyond what int64_t can hold.
  const Case cases[] = {
      {"none", {}, 10, false},
      {"one", {{0, 10}}, 10, false},
      {"disjoint, out of order", {{8, 2}, {0, 3}}, 10, false},
      {"adjacent", {{0, 5}, {5, 5}}, 10, false},
      {"the same byte twice", {{3, 1}, {3, 1}}, 10, true},
      {"one inside another", {{2, 2}, {0, 6}}, 10, true},
      {"sharing the last byte", {{0, 5}, {4, 2}}, 10, true},
      {"more bytes than the file", {{0, 6}, {6, 6}}, 10, true},
      {"huge lengths", {{0, INT64_MAX}, {1, INT64_MAX}}, INT64_MAX, true},
      {"100 ranges", hundred, 300, false},
      {"101 ranges", hundredAndOne, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    EXPECT_EQ(IgnoreRanges(c.ranges, c.size), c.ignored);
  }
}

}  // namespace
}  // namespace tidewell::web
