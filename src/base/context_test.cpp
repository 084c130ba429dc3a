/*
 * Exercises deadlines, cancellation and the way the two combine along a chain of derived contexts.
 * Nothing sleeps: deadlines lie either in the past or minutes to hours ahead, so the outcome does
 * not hang on how fast the test runs.
 */
#include "base/context.h"

#include <gtest/gtest.h>

namespace tidewell::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  const Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.Err().has_value());
  EXPECT_FALSE(ctx.Deadline().has_value());
  // Without a link the token has no stop state, so a waiter can tell that cancellation will not
  // come.
  EXPECT_FALSE(ctx.StopToken().stop_possible());
}

TEST(ContextTest, DeadlineEndsTheContextAndTheEarlierOneWins) {
  const auto now = Context::Clock::now();
  const Context past = Context::Background().WithDeadline(now - 1ms);
  EXPECT_TRUE(past.Done());
  ASSERT_FALSE(past.Err().has_value());
  EXPECT_TRUE(Is(past.Err().error(), ErrDeadlineExceeded));
  EXPECT_EQ(past.Err().error().Message(), "context deadline exceeded");

  const Context parent = Context::Background().WithDeadline(now + 1h);
  // A child may shorten its parent's deadline but not extend it: 2h under 1h stays 1h, while 30min
  // is taken.
  EXPECT_EQ(parent.WithDeadline(now + 2h).Deadline(), now + 1h);
  EXPECT_EQ(parent.WithDeadline(now + 30min).Deadline(), now + 30min);
  EXPECT_FALSE(parent.WithTimeout(10min).Done());
  EXPECT_TRUE(parent.WithTimeout(-1ns).Done());
}

TEST(ContextTest, CancelReachesEveryDescendant) {
  std::stop_source outer;
  std::stop_source inner;
  // The intermediate contexts are temporaries: the chain must keep them alive.
  const Context leaf = Context::Background().WithCancel(outer).WithTimeout(1h).WithCancel(inner);
  const Context middle = Context::Background().WithCancel(outer);
  // A copy shares the link, so it is cancelled along with the original.
  const Context copy = leaf;
  EXPECT_FALSE(leaf.Done());

  // This reaches leaf through its parent link, although inner is not stopped.
  outer.request_stop();
  EXPECT_TRUE(leaf.Done());
  EXPECT_TRUE(copy.Done());
  EXPECT_TRUE(middle.Done());
  EXPECT_TRUE(leaf.StopToken().stop_requested());
  ASSERT_FALSE(leaf.Err().has_value());
  EXPECT_TRUE(Is(leaf.Err().error(), ErrCanceled));
  EXPECT_FALSE(Is(leaf.Err().error(), ErrDeadlineExceeded));
  EXPECT_EQ(leaf.Err().error().Message(), "context canceled");
}

TEST(ContextTest, CancellingAChildLeavesItsParentRunning) {
  std::stop_source parentSource;
  std::stop_source childSource;
  const Context parent = Context::Background().WithCancel(parentSource);
  const Context child = parent.WithCancel(childSource);

  childSource.request_stop();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(parent.Err().has_value());
}

TEST(ContextTest, SourceStoppedBeforehandCancelsAtOnceAndWinsOverTheDeadline) {
  std::stop_source source;
  source.request_stop();
  // Both end conditions hold from the start: the stop callback runs as soon as WithCancel
  // registers it.
  const Context ctx = Context::Background().WithDeadline(Context::Clock::now() - 1s).WithCancel(source);
  ASSERT_FALSE(ctx.Err().has_value());
  EXPECT_TRUE(Is(ctx.Err().error(), ErrCanceled));
}

}  // namespace
}  // namespace tidewell::base
