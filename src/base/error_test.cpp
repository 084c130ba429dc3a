/*
 * Checks that composed errors print the expected text and that the errors inside them stay
 * reachable. Identity is what counts: a sentinel is found through copies, wraps, joins and
 * results, while an equal message from another error is no match.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tidewell::base {
namespace {

TEST(ErrorTest, WrapPrefixesTheCauseAndKeepsIt) {
  // The inner wrap is built first, so Cause() peels the prefixes off from the outside in: "insert
  // project", then "exec".
  const Error err = Wrap("insert project", Wrap("exec", Error("disk full")));
  EXPECT_EQ(err.Message(), "insert project: exec: disk full");
  ASSERT_NE(err.Cause(), nullptr);
  EXPECT_EQ(err.Cause()->Message(), "exec: disk full");
  ASSERT_NE(err.Cause()->Cause(), nullptr);
  EXPECT_EQ(err.Cause()->Cause()->Message(), "disk full");
  EXPECT_EQ(err.Cause()->Cause()->Cause(), nullptr);
  EXPECT_TRUE(err.Joined().empty());
}

TEST(ErrorTest, DetailFollowsTheSentinelAndKeepsIt) {
  const Error kind = Error::Sentinel("release signature does not verify");
  const Error err = Wrap("upload", Detail(kind, "minisign signature does not match the file"));
  EXPECT_EQ(err.Message(), "upload: release signature does not verify: minisign signature does not match the file");
  EXPECT_TRUE(Is(err, kind));
}

TEST(ErrorTest, JoinPutsEachMessageOnItsOwnLine) {
  // A wrapped member keeps its full text in the join. Cause() is null because a join exposes its
  // parts through Joined() instead.
  const Error err = Join(Error("close file: busy"), Wrap("remove", Error("no such file")));
  EXPECT_EQ(err.Message(), "close file: busy\nremove: no such file");
  ASSERT_EQ(err.Joined().size(), 2u);
  EXPECT_EQ(err.Joined()[1].Message(), "remove: no such file");
  EXPECT_EQ(err.Cause(), nullptr);
}

TEST(ErrorTest, IsFindsSentinelsThroughWrapsAndJoins) {
  const Error notFound = Error::Sentinel("not found");
  const Error conflict = Error::Sentinel("conflict");
  const Error lookalike("not found");  // same text, other identity

  struct Case {
    const char* name;
    Error err;
    bool isNotFound;
  };
  // For the join inside a wrap, Is goes from the cause to its second member, itself a join, and
  // finds notFound as the second member there. The equal text of lookalike does not help, since it
  // has its own node.
  const Case cases[] = {
      {"itself", notFound, true},
      {"wrapped twice", Wrap("get project", Wrap("scan", notFound)), true},
      {"second member of a join", Join(conflict, Wrap("load", notFound)), true},
      {"join inside a wrap", Wrap("cleanup", Join(Error("a"), Join(Error("b"), notFound))), true},
      {"same message only", Wrap("get", lookalike), false},
      {"other sentinel", Join(conflict, Error("boom")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Is(c.err, notFound), c.isNotFound);
  }
}

TEST(ErrorTest, SentinelIdentitySurvivesCopiesAndResults) {
  const Error sentinel = Error::Sentinel("gone");
  const Error copy = sentinel;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(copy.SameAs(sentinel));
  EXPECT_TRUE(Is(copy, sentinel));

  const auto failing = []() -> Result<int> { return Fail(Error::Sentinel("gone")); };
  EXPECT_FALSE(Is(failing().error(), sentinel));  // a new sentinel is a new identity

  const auto wrapping = [&]() -> Result<int> {
    // Fail with a prefix wraps the inner error rather than copying its text, which keeps the
    // sentinel findable.
    const Result<int> inner = Fail(sentinel);
    return Fail("read", inner);
  };
  const Result<int> result = wrapping();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "read: gone");
  EXPECT_TRUE(Is(result.error(), sentinel));
}

}  // namespace
}  // namespace tidewell::base
