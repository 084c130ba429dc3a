#include "web/wake_event.h"

#include <boost/asio/defer.hpp>

namespace tidewell::web::detail {
namespace {

thread_local WakeTurn* activeTurn = nullptr;

}  // namespace

WakeTurn::WakeTurn() : outermost_(activeTurn == nullptr) {
  if (outermost_) activeTurn = this;
}

WakeTurn::~WakeTurn() {
  if (outermost_) activeTurn = nullptr;
}

WakeTurn* WakeTurn::Active() { return activeTurn; }

void WakeTurn::RunWakes() {
  if (!outermost_) return;
  // What the woken handlers fire goes through the loop, so that one turn runs
  // at most the few handlers its own handler woke.
  activeTurn = nullptr;
  outermost_ = false;
  std::vector<std::move_only_function<void()>> wakes;
  wakes.swap(wakes_);
  for (auto& wake : wakes) wake();
}

std::function<void()> WakeEvent::Arm() {
  std::lock_guard lock(mu_);
  ++round_;
  fired_ = false;
  timedOut_ = false;
  return [self = shared_from_this(), round = round_] { self->fire(round, false); };
}

bool WakeEvent::TimedOut() {
  std::lock_guard lock(mu_);
  return timedOut_;
}

std::uint64_t WakeEvent::Round() {
  std::lock_guard lock(mu_);
  return round_;
}

void WakeEvent::fire(std::uint64_t round, bool timedOut) {
  std::move_only_function<void()> waiting;
  {
    std::lock_guard lock(mu_);
    if (round != round_ || fired_) return;
    fired_ = true;
    timedOut_ = timedOut;
    waiting = std::move(waiting_);
    waiting_ = nullptr;
  }
  if (!waiting) return;
  if (WakeTurn* turn = WakeTurn::Active()) {
    turn->Collect(std::move(waiting));
  } else {
    // From a loop thread outside a turn, deferred: it runs on that thread once its
    // current work is done, without waking an idle thread for it.
    boost::asio::defer(executor_, std::move(waiting));
  }
}

}  // namespace tidewell::web::detail
