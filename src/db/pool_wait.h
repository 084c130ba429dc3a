// How long callers queue for the database connection, for monitoring. The
// observer is process-wide, since the pool sits far below whoever reports it.
#pragma once

#include <chrono>
#include <memory>

#include "base/clock.h"

namespace tidewell::db {

class PoolWaitObserver {
 public:
  virtual ~PoolWaitObserver() = default;
  // A caller that found the connection taken waited this long, from joining
  // the queue until the connection was its own (or, for a statement the holder
  // ran on its behalf, until that was done). Called on the caller's thread.
  virtual void ObservePoolWait(base::Duration waited) noexcept = 0;
};

// Installs observer for the life of the guard; the guard's end removes it.
// One at a time: a second guard replaces the first.
class ScopedPoolWaitObserver {
 public:
  explicit ScopedPoolWaitObserver(std::shared_ptr<PoolWaitObserver> observer);
  ~ScopedPoolWaitObserver();
  ScopedPoolWaitObserver(const ScopedPoolWaitObserver&) = delete;
  ScopedPoolWaitObserver& operator=(const ScopedPoolWaitObserver&) = delete;
};

// Internal, for the pool: reports the time from its construction to its end.
class poolWaitTimer {
 public:
  poolWaitTimer() : start_(std::chrono::steady_clock::now()) {}
  ~poolWaitTimer();
  poolWaitTimer(const poolWaitTimer&) = delete;
  poolWaitTimer& operator=(const poolWaitTimer&) = delete;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tidewell::db
