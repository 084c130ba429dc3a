#include "db/pool_wait.h"

#include <atomic>

namespace tidewell::db {
namespace {

// Shared ownership: a request still queued when the guard ends keeps the
// observer it loaded alive.
std::atomic<std::shared_ptr<PoolWaitObserver>>& current() {
  static std::atomic<std::shared_ptr<PoolWaitObserver>> observer;
  return observer;
}

}  // namespace

ScopedPoolWaitObserver::ScopedPoolWaitObserver(std::shared_ptr<PoolWaitObserver> observer) {
  current().store(std::move(observer));
}

ScopedPoolWaitObserver::~ScopedPoolWaitObserver() { current().store(nullptr); }

poolWaitTimer::~poolWaitTimer() {
  if (const std::shared_ptr<PoolWaitObserver> observer = current().load()) {
    observer->ObservePoolWait(std::chrono::steady_clock::now() - start_);
  }
}

}  // namespace tidewell::db
