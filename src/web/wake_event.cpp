#include "web/wake_event.h"

#include <boost/asio/defer.hpp>

namespace tidewell::web::detail {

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
  // Deferred, a wake from a loop thread (one handler releasing the database to
  // the next) runs on that same thread once its current work is done, instead
  // of waking an idle thread for every hand-over.
  if (waiting) boost::asio::defer(executor_, std::move(waiting));
}

}  // namespace tidewell::web::detail
