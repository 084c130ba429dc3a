/*
 * Runs a thread that flushes the counter each interval until Stop wakes it, joins it and makes the
 * last flush on the caller's own thread.
 */
#include "analytics/flusher.h"

#include <utility>

namespace tidewell::analytics {

Flusher::Flusher(DownloadCounter& counter, BatchWriter write, base::Duration interval, const base::Logger& logger)
    : counter_(counter), write_(std::move(write)), interval_(interval), logger_(logger), thread_([this] { run(); }) {}

Flusher::~Flusher() { Stop(); }

void Flusher::Stop() {
  {
    const std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  flush();
}

void Flusher::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    // Released for the write, so that Stop need not wait to set stopping_; the next wait_for
    // checks it first and returns at once.
    lock.unlock();
    flush();
    lock.lock();
  }
}

void Flusher::flush() {
  if (auto flushed = counter_.Flush(write_); !flushed) {
    logger_.Error("download stats flush failed", {{"error", flushed.error().Message()},
                                                  {"pending", static_cast<std::int64_t>(counter_.Pending().size())}});
  }
}

}  // namespace tidewell::analytics
