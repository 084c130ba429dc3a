/*
 * Bounds how far a producer may run ahead of a coroutine, with one mutex guarding the buffer, the
 * flags and the parked handler. Write blocks until its bytes fit, then wakes the coroutine, which
 * takes the whole buffer at once and calls Sent when it is out, making room again. The coroutine
 * repeats Wait, Take and Sent until the stream ends or is cancelled.
 */
#include "web/stream_pipe.h"

#include <utility>

namespace tidewell::web::detail {

const base::Error ErrStreamCancelled("stream cancelled by the connection");

StreamPipe::StreamPipe(Executor executor, std::size_t capacity)
    : executor_(executor), capacity_(capacity), ctx_(base::Context::Background().WithCancel(stop_)) {}

base::Result<void> StreamPipe::Write(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::unique_lock lock(mu_);
  // A chunk larger than the whole buffer still goes, alone.
  room_.wait(lock, [&] {
    const std::size_t held = buffer_.size() + inFlight_;
    return cancelled_ || held == 0 || held + bytes.size() <= capacity_;
  });
  if (cancelled_) return base::Fail(ErrStreamCancelled);
  buffer_.append(bytes);
  wakeIfReady(lock);
  return {};
}

void StreamPipe::Finish(base::Result<void> result) {
  std::unique_lock lock(mu_);
  finished_ = std::move(result);
  wakeIfReady(lock);
}

void StreamPipe::Cancel() {
  {
    std::unique_lock lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    room_.notify_all();
    wakeIfReady(lock);
  }
  // Runs outside the lock because stop callbacks execute inside request_stop and may need mu_.
  // cancelled_ is already set, so a producer woken by this finds Write failing.
  stop_.request_stop();
}

StreamPipe::Taken StreamPipe::Take(std::string& out) {
  const std::lock_guard lock(mu_);
  if (cancelled_) return Taken::Cancelled;
  out.clear();
  if (buffer_.empty()) return Taken::Ended;
  out.swap(buffer_);
  inFlight_ = out.size();
  return Taken::Bytes;
}

void StreamPipe::Sent() {
  {
    const std::lock_guard lock(mu_);
    inFlight_ = 0;
  }
  room_.notify_all();
}

bool StreamPipe::Succeeded() {
  const std::lock_guard lock(mu_);
  return finished_ && finished_->has_value();
}

bool StreamPipe::ready(Until until) const {
  switch (until) {
    case Until::Bytes:
      return !buffer_.empty() || finished_ || cancelled_;
    // A cancel alone does not end this wait, since the producer may run on until it calls Finish.
    case Until::Finished:
      return finished_.has_value();
  }
  return true;
}

void StreamPipe::wakeIfReady(std::unique_lock<std::mutex>& lock) {
  if (!waiting_ || !ready(until_)) return;
  std::move_only_function<void()> waiting = std::move(waiting_);
  waiting_ = nullptr;
  lock.unlock();
  boost::asio::post(executor_, std::move(waiting));
  lock.lock();
}

}  // namespace tidewell::web::detail
