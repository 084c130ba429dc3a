#include "db/pool.h"

#include <vector>

namespace tidewell::db {

lease::lease(std::shared_ptr<connPool> pool) : pool_(std::move(pool)) {}

lease::~lease() { pool_->release(); }

connection& lease::conn() const { return *pool_->conn_; }

namespace {

// Who is asking: the pausable stack running on this thread, or else the thread.
const void* caller() {
  if (const base::Pauser* pauser = base::CurrentPauser()) return pauser;
  thread_local const char thread = 0;
  return &thread;
}

}  // namespace

std::shared_ptr<lease> connPool::take(const void* who) {
  held_ = true;
  auto held = std::make_shared<lease>(shared_from_this());
  if (const auto keeping = keeping_.find(who); keeping != keeping_.end()) {
    *keeping->second = held;
    keeper_ = who;
    kept_ = held;
  }
  return held;
}

void connPool::beginKeep(std::shared_ptr<lease>* slot) {
  std::lock_guard lock(mu_);
  keeping_.emplace(caller(), slot);
}

void connPool::endKeep() {
  std::lock_guard lock(mu_);
  keeping_.erase(caller());
}

base::Result<std::shared_ptr<lease>> connPool::acquire(const base::Context& ctx) {
  if (auto done = ctx.Err(); !done) return base::Fail(done.error());
  std::unique_lock lock(mu_);
  if (closed_) return base::Fail(ErrDBClosed);
  const void* who = caller();
  if (held_ && keeper_ == who) {
    if (auto kept = kept_.lock()) return kept;
  }
  if (!held_) return take(who);
  if (base::Pauser* pauser = base::CurrentPauser()) return acquirePaused(ctx, *pauser, lock);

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
    if (!held_) return take(who);
    // A running caller took it first: wait again, first in line.
    self.state = waitState::Waiting;
    me = queue_.insert(queue_.begin(), &self);
  }
}

base::Result<std::shared_ptr<lease>> connPool::acquirePaused(const base::Context& ctx, base::Pauser& pauser,
                                                             std::unique_lock<std::mutex>& lock) {
  waiter self;
  base::Pauser::Wake wake = pauser.Arm();
  self.resume = wake;
  auto me = queue_.insert(queue_.end(), &self);
  for (;;) {
    lock.unlock();
    bool woken = false;
    {
      const std::stop_callback onStop(ctx.StopToken(), [&wake] { wake(); });
      woken = pauser.Pause(ctx.Deadline());
    }
    lock.lock();
    if (self.state == waitState::Refused) return base::Fail(ErrDBClosed);
    if (self.state == waitState::Woken) {
      if (!held_) return take(&pauser);
      if (auto done = ctx.Err(); !done) return base::Fail(done.error());
      // A running caller took it first: wait again, first in line.
      self.state = waitState::Waiting;
      wake = pauser.Arm();
      self.resume = wake;
      me = queue_.insert(queue_.begin(), &self);
      continue;
    }
    // Still queued: the pause ended without a turn (the context ended, the
    // deadline passed, or the stack is being torn down).
    if (auto done = ctx.Err(); !done || !woken) {
      queue_.erase(me);
      return base::Fail(done ? base::ErrCanceled : done.error());
    }
    wake = pauser.Arm();
    self.resume = wake;
  }
}

base::Pauser::Wake connPool::signal(waiter& w, waitState state) {
  w.state = state;
  if (w.resume) return std::move(w.resume);
  w.wake.notify_one();
  return {};
}

void connPool::release() {
  base::Pauser::Wake resume;
  {
    std::lock_guard lock(mu_);
    held_ = false;
    keeper_ = nullptr;
    if (!queue_.empty()) {
      waiter* next = queue_.front();
      queue_.pop_front();
      resume = signal(*next, waitState::Woken);
    }
    idle_.notify_all();
  }
  if (resume) resume();
}

void connPool::close() {
  std::unique_lock lock(mu_);
  if (closed_ && !conn_) return;
  closed_ = true;
  std::vector<base::Pauser::Wake> resumes;
  for (waiter* w : queue_) {
    if (base::Pauser::Wake resume = signal(*w, waitState::Refused)) resumes.push_back(std::move(resume));
  }
  queue_.clear();
  lock.unlock();
  for (const auto& resume : resumes) resume();
  lock.lock();
  idle_.wait(lock, [&] { return !held_; });
  conn_.reset();
}

}  // namespace tidewell::db
