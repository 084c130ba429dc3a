// Internal to the server: the bounded buffer between a streamed range's
// producer, on a pool thread, and the connection's coroutine that sends what
// it makes. The producer waits (its thread is the pool's) while the buffer is
// full; the coroutine waits without a thread while it is empty.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "web/coroutine.h"
#include "web/response.h"

namespace tidewell::web::detail {

// Returned by the producer's Write once the connection has given up.
extern const base::Error ErrStreamCancelled;  // "stream cancelled by the connection"

class StreamPipe final : public StreamSink {
 public:
  // capacity: the most bytes the producer may be ahead of the socket.
  StreamPipe(Executor executor, std::size_t capacity);

  // Producer: appends bytes, first waiting for room; fails once cancelled.
  [[nodiscard]] base::Result<void> Write(std::string_view bytes) override;
  [[nodiscard]] const base::Context& Ctx() const override { return ctx_; }
  // Producer: its last call, with how it ended.
  void Finish(base::Result<void> result);

  // Connection: the producer's Write fails from now on, and its Ctx ends.
  void Cancel();

  enum class Until { Bytes, Finished };
  enum class Taken { Bytes, Ended, Cancelled };

  // Connection: completes once there are bytes to take or the producer has
  // finished or been cancelled (Until::Bytes), or once the producer has
  // finished (Until::Finished). One wait at a time.
  template <typename Token>
  auto Wait(Until until, Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this, until](auto handler) {
          std::unique_lock lock(mu_);
          if (ready(until)) {
            lock.unlock();
            boost::asio::post(executor_, std::move(handler));
            return;
          }
          until_ = until;
          waiting_ = [h = std::move(handler)]() mutable { std::move(h)(); };
        },
        token);
  }

  // Connection: swaps what is buffered into out (its old bytes are dropped);
  // those bytes still count against the capacity until Sent.
  [[nodiscard]] Taken Take(std::string& out);
  // Connection: the bytes taken last are on the socket; the producer may go on.
  void Sent();
  // Connection, after Until::Finished: whether the producer ended without an error.
  [[nodiscard]] bool Succeeded();

 private:
  bool ready(Until until) const;
  // Hands the waiting coroutine its turn when its condition holds; under mu_.
  void wakeIfReady(std::unique_lock<std::mutex>& lock);

  Executor executor_;
  const std::size_t capacity_;
  std::stop_source stop_;
  const base::Context ctx_;
  std::mutex mu_;
  std::condition_variable room_;
  std::string buffer_;
  std::size_t inFlight_ = 0;
  bool cancelled_ = false;
  std::optional<base::Result<void>> finished_;
  Until until_ = Until::Bytes;
  std::move_only_function<void()> waiting_;
};

}  // namespace tidewell::web::detail
