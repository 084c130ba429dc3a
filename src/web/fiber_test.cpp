#include "web/fiber.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tidewell::web::detail {
namespace {

TEST(Fiber, PausesAndContinuesWithItsLocals) {
  std::vector<int> seen;
  Fiber* self = nullptr;
  Fiber fiber([&] {
    // Locals in registers and on the stack must survive each switch.
    std::string text = "a";
    double sum = 0.5;
    for (int i = 0; i < 3; ++i) {
      seen.push_back(i);
      self->Suspend();
      text += "b";
      sum += 1.25;
    }
    seen.push_back(static_cast<int>(text.size()) * 100 + static_cast<int>(sum * 4));
  });
  self = &fiber;
  EXPECT_FALSE(fiber.Resume());
  EXPECT_FALSE(fiber.Resume());
  EXPECT_FALSE(fiber.Resume());
  EXPECT_TRUE(fiber.Resume());
  EXPECT_TRUE(fiber.Resume());  // ended: nothing runs again
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 417}));
}

// Out of line: within one function the compiler may reuse the first answer,
// which is exactly the thread-bound state a fiber must not keep across a pause.
[[gnu::noipa]] std::thread::id currentThread() { return std::this_thread::get_id(); }

TEST(Fiber, ContinuesOnAnotherThread) {
  std::thread::id before;
  std::thread::id after;
  Fiber* self = nullptr;
  Fiber fiber([&] {
    before = currentThread();
    self->Suspend();
    after = currentThread();
  });
  self = &fiber;
  EXPECT_FALSE(fiber.Resume());
  bool done = false;
  std::thread::id resumer;
  std::thread other([&] {
    resumer = std::this_thread::get_id();
    done = fiber.Resume();
  });
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(before, std::this_thread::get_id());
  EXPECT_EQ(after, resumer);
}

TEST(Fiber, DestroyedWhilePausedRunsToItsEnd) {
  bool cancelled = false;
  bool unwound = false;
  {
    struct Guard {
      bool& flag;
      ~Guard() { flag = true; }
    };
    Fiber* self = nullptr;
    auto fiber = std::make_unique<Fiber>([&] {
      const Guard guard{unwound};
      while (!self->Cancelled()) self->Suspend();
      cancelled = true;
    });
    self = fiber.get();
    EXPECT_FALSE(fiber->Resume());
  }
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(unwound);
}

TEST(Fiber, ExceptionsUnwindWithinTheFiber) {
  std::string caught;
  Fiber* self = nullptr;
  Fiber fiber([&] {
    try {
      self->Suspend();
      throw std::runtime_error("thrown after a pause");
    } catch (const std::exception& e) {
      caught = e.what();
    }
  });
  self = &fiber;
  EXPECT_FALSE(fiber.Resume());
  EXPECT_TRUE(fiber.Resume());
  EXPECT_EQ(caught, "thrown after a pause");
}

// The rounding mode belongs to the code that set it: a fiber starts with the
// default one and each side finds its own after a switch.
TEST(Fiber, KeepsEachSidesRoundingMode) {
  int fiberStart = -1;
  int fiberAfter = -1;
  Fiber* self = nullptr;
  Fiber fiber([&] {
    fiberStart = std::fegetround();
    std::fesetround(FE_UPWARD);
    self->Suspend();
    fiberAfter = std::fegetround();
  });
  self = &fiber;
  std::fesetround(FE_TOWARDZERO);
  EXPECT_FALSE(fiber.Resume());
  const int callerAfter = std::fegetround();
  EXPECT_TRUE(fiber.Resume());
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(fiberStart, FE_TONEAREST);
  EXPECT_EQ(callerAfter, FE_TOWARDZERO);
  EXPECT_EQ(fiberAfter, FE_UPWARD);
}

}  // namespace
}  // namespace tidewell::web::detail
