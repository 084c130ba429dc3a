/*
 * Checks that a tag changes with whatever goes into it, and runs If-None-Match fields through a
 * table of matches and near misses.
 */
#include "feeds/etag.h"

#include <gtest/gtest.h>

#include <vector>

namespace tidewell::feeds {
namespace {

TEST(ETagTest, TagFollowsKindReleasesAndUpdates) {
  const std::vector<ETagPart> parts = {{1, "2025-03-01T09:00:00Z"}, {2, "2025-03-02T09:00:00Z"}};
  const std::string tag = MakeETag("latest", parts);
  // 32 hex digits plus two quotes.
  ASSERT_EQ(tag.size(), 34u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  EXPECT_EQ(MakeETag("latest", parts), tag);

  // Each variant changes one thing: a timestamp by one second, a release ID, or the order of the
  // parts.
  const std::vector<ETagPart> updated = {{1, "2025-03-01T09:00:00Z"}, {2, "2025-03-02T09:00:01Z"}};
  const std::vector<ETagPart> otherRelease = {{1, "2025-03-01T09:00:00Z"}, {3, "2025-03-02T09:00:00Z"}};
  const std::vector<ETagPart> reordered = {parts[1], parts[0]};
  // Texts that would run together without their lengths.
  const std::vector<ETagPart> shifted = {{1, "2025-03-01T09:00:00Z|2"}, {0, "2025-03-02T09:00:00Z"}};
  for (const std::string& other :
       {MakeETag("appcast", parts), MakeETag("latest", updated), MakeETag("latest", otherRelease),
        MakeETag("latest", reordered), MakeETag("latest", shifted), MakeETag("latest", {})}) {
    EXPECT_NE(other, tag);
  }
}

TEST(ETagTest, IfNoneMatchComparesWeakly) {
  const std::string tag = "\"abc\"";
  struct Case {
    std::string_view field;
    bool match;
  };
  // Besides plain matches, the table covers blanks around members, an empty member between commas,
  // missing or inner quotes, a lowercase weak prefix, and a star inside a list, which must not
  // match.
  const Case cases[] = {
      {"\"abc\"", true},
      {"*", true},
      {" * ", true},
      {"W/\"abc\"", true},
      {"\"x\", \"abc\"", true},
      {"\"x\",W/\"abc\" ", true},
      {"\"x\",,\t\"abc\"", true},
      {"\"abd\"", false},
      {"abc", false},
      {"\"abc", false},
      {"w/\"abc\"", false},
      {"\"ab\"c\"", false},
      {"", false},
      {"\"x\", *", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(IfNoneMatch(c.field, tag), c.match);
  }
  // The weak prefix is ignored on the stored tag too.
  EXPECT_TRUE(IfNoneMatch("\"abc\"", "W/\"abc\""));
  // An unquoted tag of our own matches no list member.
  EXPECT_FALSE(IfNoneMatch("\"abc\"", "broken"));
}

}  // namespace
}  // namespace tidewell::feeds
