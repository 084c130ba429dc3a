#include "web/wake_event.h"

#include <boost/asio/post.hpp>

namespace tidewell::web::detail {
namespace {

thread_local WakeTurn* activeTurn = nullptr;

}  // namespace

WakeTurn::WakeTurn() : outermost_(activeTurn == nullptr) {
  if (outermost_) activeTurn = this;
}

// A collected wake is never dropped: its handler would wait forever.
WakeTurn::~WakeTurn() { RunWakes(); }

bool WakeTurn::Collect(std::move_only_function<void()>& wake) {
  WakeTurn* turn = activeTurn;
  if (turn == nullptr || turn->taken_ >= kMaxWakes) return false;
  ++turn->taken_;
  turn->wakes_.push_back(std::move(wake));
  return true;
}

void WakeTurn::RunWakes() {
  if (!outermost_) return;
  // By index: the handlers run here may add to the list.
  for (std::size_t i = 0; i < wakes_.size(); ++i) {
    std::move_only_function<void()> wake = std::move(wakes_[i]);
    wake();
  }
  wakes_.clear();
  activeTurn = nullptr;
  outermost_ = false;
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
  if (!waiting || WakeTurn::Collect(waiting)) return;
  // Posted, so that an idle loop thread takes it: the thread that fires many
  // wakes at once is the one holding the database, and deferred wakes queued
  // up behind its work while the other loop threads slept.
  boost::asio::post(executor_, std::move(waiting));
}

}  // namespace tidewell::web::detail
