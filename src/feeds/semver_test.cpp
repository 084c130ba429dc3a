/*
 * Checks the version parser and comparison through their public functions. Parsing is tested on
 * accepted text, part by part, and on refused text, where the exact error message is pinned. The
 * ordering test dereferences its parse results unchecked, so its strings must stay valid versions.
 */
#include "feeds/semver.h"

#include <gtest/gtest.h>

namespace tidewell::feeds {
namespace {

TEST(SemVerTest, ParsesEveryPart) {
  auto v = ParseSemVer("v1.20.3-rc.1+build.5");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.5");
  auto plain = ParseSemVer("0.0.0");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->prerelease.empty());
  EXPECT_TRUE(plain->build.empty());
  // A hyphen is an ordinary identifier character, so "--" is an identifier. "001" keeps its zeros
  // because it is build metadata; "1.2.3-01" below is refused.
  EXPECT_TRUE(ParseSemVer("1.0.0-x-y-z.--+001.0-a"));
  // The largest uint64_t. The next number up is in the refused list, so overflow must fail and not
  // wrap to 0.
  EXPECT_TRUE(ParseSemVer("18446744073709551615.0.0"));
}

TEST(SemVerTest, RefusesTextThatIsNotSemver) {
  for (std::string_view bad : {"",           "v",
                               "1",          "1.2",
                               "1.2.3.4",    "01.2.3",
                               "1.02.3",     "1.2.03",
                               "1.2.3-",     "1.2.3+",
                               "1.2.3-01",   "1.2.3-a..b",
                               "1.2.3+a..b", "1.2.3-a_b",
                               "V1.2.3",     "vv1.2.3",
                               " 1.2.3",     "1.2.3 ",
                               "-1.2.3",     "1.2.x",
                               "1.2.3+b+c",  "18446744073709551616.0.0",
                               "2024.1"}) {
    SCOPED_TRACE(bad);
    auto v = ParseSemVer(bad);
    ASSERT_FALSE(v);
    // The message quotes the input untrimmed, so " 1.2.3" keeps its space.
    EXPECT_EQ(v.error().Message(),
              "\"" + std::string(bad) + "\" is not a semantic version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD])");
  }
}

TEST(SemVerTest, OrdersBySemverPrecedence) {
  // Ascending, from the semver 2.0.0 text's example and the number edges.
  const std::vector<std::string_view> ascending = {
      "0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.1",        "1.2.0",         "1.10.0",
      "2.0.0-0",    "2.0.0-9",      "2.0.0-10",      "2.0.0-a",
      "2.0.0",      "10.0.0",
  };
  // Each pair is compared both ways round and each version with itself, so the list positions give
  // the expected result: "2.0.0-9" stands before "2.0.0-10", hence less.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + std::string(ascending[j]));
      EXPECT_EQ(CompareSemVer(*ParseSemVer(ascending[i]), *ParseSemVer(ascending[j])), i <=> j);
    }
  }
  struct Equal {
    std::string_view a, b;
  };
  for (const Equal& e : {Equal{"1.0.0+a", "1.0.0+b"}, Equal{"v1.0.0", "1.0.0"}, Equal{"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
    SCOPED_TRACE(std::string(e.a) + " vs " + std::string(e.b));
    EXPECT_EQ(CompareSemVer(*ParseSemVer(e.a), *ParseSemVer(e.b)), std::weak_ordering::equivalent);
  }
}

}  // namespace
}  // namespace tidewell::feeds
