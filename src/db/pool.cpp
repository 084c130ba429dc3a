#include "db/pool.h"

namespace tidewell::db {

lease::lease(std::shared_ptr<connPool> pool) : pool_(std::move(pool)) {}

lease::~lease() { pool_->release(); }

connection& lease::conn() const { return *pool_->conn_; }

std::shared_ptr<lease> connPool::take() {
  held_ = true;
  return std::make_shared<lease>(shared_from_this());
}

base::Result<std::shared_ptr<lease>> connPool::acquire(const base::Context& ctx) {
  if (auto done = ctx.Err(); !done) return base::Fail(done.error());
  std::unique_lock lock(mu_);
  if (closed_) return base::Fail(ErrDBClosed);
  if (!held_) return take();

  waiter self;
  auto me = queue_.insert(queue_.end(), &self);
  const auto decided = [&] { return self.state != waitState::Waiting; };
  const std::stop_token token = ctx.StopToken();
  const auto deadline = ctx.Deadline();
  for (;;) {
    const bool woken =
        deadline ? self.wake.wait_until(lock, token, *deadline, decided) : self.wake.wait(lock, token, decided);
    if (!woken) {
      // Still queued: nobody woke this caller.
      queue_.erase(me);
      if (auto done = ctx.Err(); !done) return base::Fail(done.error());
      return base::Fail(base::ErrDeadlineExceeded);
    }
    if (self.state == waitState::Refused) return base::Fail(ErrDBClosed);
    if (!held_) return take();
    // A running caller took it first: wait again, first in line.
    self.state = waitState::Waiting;
    me = queue_.insert(queue_.begin(), &self);
  }
}

void connPool::release() {
  std::lock_guard lock(mu_);
  held_ = false;
  if (!queue_.empty()) {
    waiter* next = queue_.front();
    queue_.pop_front();
    next->state = waitState::Woken;
    next->wake.notify_one();
  }
  idle_.notify_all();
}

void connPool::close() {
  std::unique_lock lock(mu_);
  if (closed_ && !conn_) return;
  closed_ = true;
  for (waiter* w : queue_) {
    w->state = waitState::Refused;
    w->wake.notify_one();
  }
  queue_.clear();
  idle_.wait(lock, [&] { return !held_; });
  conn_.reset();
}

}  // namespace tidewell::db
