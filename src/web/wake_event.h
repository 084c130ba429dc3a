// Internal to the server: what ends a paused handler's wait for something
// outside the connection (the database). The connection's coroutine waits on
// it; whoever ends the wait may be on any thread, and may come before the
// coroutine has begun to wait.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "web/coroutine.h"

namespace tidewell::web::detail {

// Wakes that handlers on one loop thread fire for one another, run on that
// thread as soon as the firing handler pauses or ends instead of going through
// the loop's queue: under load that queue holds every connection's next step,
// and a handler that waited there for the database its neighbour had just
// released took milliseconds to get it. Only the outermost turn on a thread
// collects, and only while its own handler runs.
class WakeTurn {
 public:
  WakeTurn();
  ~WakeTurn();
  WakeTurn(const WakeTurn&) = delete;
  WakeTurn& operator=(const WakeTurn&) = delete;

  // Ends the collecting and runs what was collected; what those handlers fire
  // goes through the loop.
  void RunWakes();

  // The turn that collects this thread's wakes, or null.
  [[nodiscard]] static WakeTurn* Active();
  void Collect(std::move_only_function<void()> wake) { wakes_.push_back(std::move(wake)); }

 private:
  bool outermost_;
  std::vector<std::move_only_function<void()>> wakes_;
};

class WakeEvent : public std::enable_shared_from_this<WakeEvent> {
 public:
  explicit WakeEvent(Executor executor) : executor_(executor) {}

  // Starts a new round and returns what ends it. Calls for earlier rounds do
  // nothing, so a late wake cannot end a later wait.
  [[nodiscard]] std::function<void()> Arm();

  // The current round's number.
  [[nodiscard]] std::uint64_t Round();

  // Ends the round as timed out, unless it has ended already.
  void Expire(std::uint64_t round) { fire(round, true); }

  // Whether the current round ended by Expire.
  [[nodiscard]] bool TimedOut();

  // Completes once the current round has ended.
  template <typename Token>
  auto Wait(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) {
          std::unique_lock lock(mu_);
          if (fired_) {
            lock.unlock();
            boost::asio::post(executor_, std::move(handler));
            return;
          }
          waiting_ = [h = std::move(handler)]() mutable { std::move(h)(); };
        },
        token);
  }

 private:
  void fire(std::uint64_t round, bool timedOut);

  Executor executor_;
  std::mutex mu_;
  std::uint64_t round_ = 0;
  bool fired_ = false;
  bool timedOut_ = false;
  std::move_only_function<void()> waiting_;
};

}  // namespace tidewell::web::detail
