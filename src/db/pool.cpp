#include "db/pool.h"

namespace tidewell::db {

lease::lease(std::shared_ptr<connPool> pool) : pool_(std::move(pool)) {}

lease::~lease() { pool_->release(); }

connection& lease::conn() const { return *pool_->conn_; }

base::Result<std::shared_ptr<lease>> connPool::acquire(const base::Context& ctx) {
  if (auto done = ctx.Err(); !done) return base::Fail(done.error());
  std::unique_lock lock(mu_);
  if (closed_) return base::Fail(ErrDBClosed);
  if (!held_) {
    held_ = true;
    return std::make_shared<lease>(shared_from_this());
  }

  waiter self;
  const auto me = queue_.insert(queue_.end(), &self);
  const auto decided = [&] { return self.state != waitState::Waiting; };
  const std::stop_token token = ctx.StopToken();
  bool got;
  if (const auto deadline = ctx.Deadline()) {
    got = self.wake.wait_until(lock, token, *deadline, decided);
  } else {
    got = self.wake.wait(lock, token, decided);
  }
  if (!got) {
    // Still queued: nobody handed the connection over.
    queue_.erase(me);
    if (auto done = ctx.Err(); !done) return base::Fail(done.error());
    return base::Fail(base::ErrDeadlineExceeded);
  }
  if (self.state == waitState::Refused) return base::Fail(ErrDBClosed);
  return std::make_shared<lease>(shared_from_this());
}

void connPool::release() {
  std::lock_guard lock(mu_);
  if (!queue_.empty()) {
    // Hand over directly so that nobody can slip in ahead of the queue.
    waiter* next = queue_.front();
    queue_.pop_front();
    next->state = waitState::Granted;
    next->wake.notify_one();
    return;
  }
  held_ = false;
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
