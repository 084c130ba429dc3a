// Internal to the server: what ends a paused handler's wait for something
// outside the connection (the database). The connection's coroutine waits on
// it; whoever ends the wait may be on any thread, and may come before the
// coroutine has begun to wait.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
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
// released took milliseconds to get it. The outermost turn on a thread
// collects, also what the handlers it runs fire in turn, up to kMaxWakes:
// handlers hand the database on without nesting, and the connection whose turn
// it is waits for a few of them at most before its own answer goes out.
class WakeTurn {
 public:
  static constexpr std::size_t kMaxWakes = 4;

  WakeTurn();
  ~WakeTurn();
  WakeTurn(const WakeTurn&) = delete;
  WakeTurn& operator=(const WakeTurn&) = delete;

  // Runs what was collected, and what those handlers fire, up to kMaxWakes in all.
  void RunWakes();

  // Takes wake when this thread has a turn with room left; false (wake
  // untouched) otherwise, and the caller sends it through the loop.
  [[nodiscard]] static bool Collect(std::move_only_function<void()>& wake);

 private:
  bool outermost_;
  std::size_t taken_ = 0;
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
