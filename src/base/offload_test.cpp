/*
 * Exercises Offload with a fake Pauser that blocks on a condition variable. Comparing thread ids
 * tells pool execution from inline execution, and work that loops until it is asked to stop shows
 * that a deadline, a cancellation and a stack that cannot pause all reach it. A PauserScope has to
 * be in place before the call, since Offload looks up the current pauser first and runs the work
 * inline without one.
 */
#include "base/offload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/pauser.h"

namespace tidewell::base {
namespace {

using namespace std::chrono_literals;

// A pauser that sleeps its thread, as a fiber's would give it back; counts its
// pauses. A torn-down one cannot pause at all, as a fiber being destroyed.
// Its wakes share its state, so that a late one finds it still there.
class sleepingPauser final : public Pauser {
 public:
  explicit sleepingPauser(bool tornDown = false) : tornDown_(tornDown) {}

  Wake Arm() override {
    const std::lock_guard lock(state_->mu);
    const int round = ++state_->round;
    state_->woken = false;
    return [state = state_, round] {
      const std::lock_guard woke(state->mu);
      // A wake left over from an earlier Arm carries an older round, so it cannot end the current
      // pause: after a second Arm, the wake of round 1 finds round 2 and leaves woken false.
      if (round == state->round) state->woken = true;
      state->wake.notify_all();
    };
  }

  bool Pause(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    ++pauses;
    if (tornDown_) return false;
    std::unique_lock lock(state_->mu);
    const auto woken = [&] { return state_->woken; };
    // Returns the predicate's value: true at once if the wake came before the pause, false if the
    // deadline passed first.
    if (deadline) return state_->wake.wait_until(lock, *deadline, woken);
    state_->wake.wait(lock, woken);
    return true;
  }

  std::atomic<int> pauses{0};

 private:
  struct shared {
    std::mutex mu;
    std::condition_variable wake;
    int round = 0;
    bool woken = false;
  };
  const bool tornDown_;
  std::shared_ptr<shared> state_ = std::make_shared<shared>();
};

// Work that runs until asked to stop; the thread it ran on.
struct stoppable {
  std::thread::id ranOn;
  bool sawStop = false;
  // Returns only after a stop request, so a request that never arrives shows up as a hang, not as
  // a failed expectation.
  void operator()(const std::stop_token& stop) {
    ranOn = std::this_thread::get_id();
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    sawStop = true;
  }
};

TEST(OffloadTest, WithAPauserTheWorkRunsOnAPoolThreadWhileTheCallerPauses) {
  sleepingPauser pauser;
  const PauserScope scope(&pauser);
  std::thread::id ranOn;
  Offload(Context::Background(), [&](const std::stop_token&) {
    std::this_thread::sleep_for(20ms);
    ranOn = std::this_thread::get_id();
  });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  // Offload pauses before it first checks for completion, so even instant work gives one pause.
  EXPECT_GE(pauser.pauses.load(), 1);
}

TEST(OffloadTest, WithoutAPauserTheWorkRunsInline) {
  std::thread::id ranOn;
  Offload(Context::Background(), [&](const std::stop_token&) { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(OffloadTest, TheEndOfTheContextOrOfTheStackAsksTheWorkToStopAndWaitsForIt) {
  std::stop_source cancel;
  const struct {
    const char* name;
    Context ctx;
    bool tornDown;
    bool cancelLater;
  } cases[] = {
      {"deadline", Context::Background().WithTimeout(30ms), false, false},
      {"cancelled", Context::Background().WithCancel(cancel), false, true},
      {"torn down", Context::Background(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // When torn down, the first failed pause requests the stop and the second makes Offload block
    // its thread until the work returns.
    sleepingPauser pauser(c.tornDown);
    const PauserScope scope(&pauser);
    std::jthread canceller;
    if (c.cancelLater) {
      canceller = std::jthread([&] {
        std::this_thread::sleep_for(30ms);
        cancel.request_stop();
      });
    }
    stoppable work;
    // By reference, because std::function would otherwise run a copy and the fields checked below
    // would keep their initial values.
    Offload(c.ctx, std::ref(work));
    EXPECT_TRUE(work.sawStop);
    EXPECT_NE(work.ranOn, std::this_thread::get_id());
  }
}

TEST(OffloadTest, ManyCallersAtOnceAllFinish) {
  std::atomic<int> done{0};
  {
    // Leaving the inner block joins these threads, so the count is read after every caller has
    // finished.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 32; ++i) {
      callers.emplace_back([&] {
        sleepingPauser pauser;
        const PauserScope scope(&pauser);
        Offload(Context::Background(), [&](const std::stop_token&) {
          std::this_thread::sleep_for(5ms);
          ++done;
        });
      });
    }
  }
  EXPECT_EQ(done.load(), 32);
}

}  // namespace
}  // namespace tidewell::base
