#include "web/byte_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::web {
namespace {

enum class Outcome { Ok, Invalid, NoOverlap };

TEST(ParseRange, Table) {
  struct Case {
    std::string_view header;
    std::int64_t size;
    Outcome outcome;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // start, length
  };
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

}  // namespace
}  // namespace tidewell::web
