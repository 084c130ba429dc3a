#include "db/pool.h"

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <stop_token>
#include <vector>

#include "db/pool_wait.h"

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

std::shared_ptr<lease> connPool::take() {
  held_ = true;
  return std::make_shared<lease>(shared_from_this());
}

base::Result<std::shared_ptr<lease>> connPool::acquire(const base::Context& ctx) {
  if (auto done = ctx.Err(); !done) return base::Fail(done.error());
  std::unique_lock lock(mu_);
  if (closed_) return base::Fail(ErrDBClosed);
  const void* who = caller();
  if (held_ && keeper_ == who) {
    if (auto kept = kept_.lock()) return kept;
  }
  if (!held_) return take();
  if (base::Pauser* pauser = base::CurrentPauser()) return acquirePaused(ctx, *pauser, lock);

  const poolWaitTimer timer;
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

base::Result<std::shared_ptr<lease>> connPool::acquirePaused(const base::Context& ctx, base::Pauser& pauser,
                                                             std::unique_lock<std::mutex>& lock) {
  waiter self;
  if (auto waited = pauseInQueue(ctx, pauser, lock, self); !waited) return base::Fail(waited.error());
  return take();
}

base::Result<connPool::waitState> connPool::pauseInQueue(const base::Context& ctx, base::Pauser& pauser,
                                                         std::unique_lock<std::mutex>& lock, waiter& self) {
  const poolWaitTimer timer;
  base::Pauser::Wake wake;
  // Each pause gets a wake of its own, kept here for the stop callback.
  const auto arm = [&] {
    wake = pauser.Arm();
    self.resume = wake;
  };
  arm();
  auto me = queue_.insert(queue_.end(), &self);
  for (;;) {
    // Once the holder runs the work, it reads and writes this stack: the wait
    // goes on to the end, whatever the context does meanwhile.
    const bool running = self.state == waitState::Running;
    lock.unlock();
    bool woken = false;
    if (running) {
      woken = pauser.Pause(std::nullopt);
    } else {
      const std::stop_callback onStop(ctx.StopToken(), [&wake] { wake(); });
      woken = pauser.Pause(ctx.Deadline());
    }
    lock.lock();
    switch (self.state) {
      case waitState::Done:
        return waitState::Done;
      case waitState::Refused:
        return base::Fail(ErrDBClosed);
      case waitState::Running:
        if (running && !woken) {
          // The stack is being torn down and cannot pause: sleep the thread
          // until the holder is done with the work.
          self.resume = nullptr;
          self.wake.wait(lock, [&] { return self.state == waitState::Done; });
          return waitState::Done;
        }
        arm();
        continue;
      case waitState::Woken:
        if (!held_) return waitState::Woken;
        if (auto done = ctx.Err(); !done) return base::Fail(done.error());
        // A running caller took it first: wait again, first in line.
        self.state = waitState::Waiting;
        arm();
        me = queue_.insert(queue_.begin(), &self);
        continue;
      case waitState::Waiting:
        // Still queued: the pause ended without a turn (the context ended, the
        // deadline passed, or the stack is being torn down).
        if (auto done = ctx.Err(); !done || !woken) {
          queue_.erase(me);
          return base::Fail(done ? base::ErrCanceled : done.error());
        }
        arm();
        continue;
    }
  }
}

namespace {

// Queued visits the holder runs before it gives the connection back: enough to
// keep a busy connection going from one request to the next, few enough that
// the holder's own answer, and its thread's other connections, wait for a few
// milliseconds of other requests' statements at most.
constexpr std::size_t kMaxHostedVisits = 32;

}  // namespace

base::Result<void> connPool::visit(const base::Context& ctx, const VisitWork& work) {
  if (auto done = ctx.Err(); !done) return base::Fail(done.error());
  std::unique_lock lock(mu_);
  if (closed_) return base::Fail(ErrDBClosed);
  const void* who = caller();
  if (held_ && keeper_ == who) {
    // A visit inside a visit: the connection is this caller's already.
    lock.unlock();
    work();
    return {};
  }
  if (!held_) {
    host(take(), who, work, lock);
    return {};
  }
  if (base::Pauser* pauser = base::CurrentPauser()) return visitPaused(ctx, work, *pauser, lock);
  // A thread cannot hand its work over: it waits for the connection itself.
  lock.unlock();
  auto held = acquire(ctx);
  if (!held) return base::Fail(held.error());
  lock.lock();
  host(std::move(*held), who, work, lock);
  return {};
}

base::Result<void> connPool::visitPaused(const base::Context& ctx, const VisitWork& work, base::Pauser& pauser,
                                         std::unique_lock<std::mutex>& lock) {
  waiter self;
  self.work = &work;
  auto waited = pauseInQueue(ctx, pauser, lock, self);
  if (!waited) return base::Fail(waited.error());
  if (*waited == waitState::Done) {
    lock.unlock();
    if (self.thrown) std::rethrow_exception(self.thrown);
    return {};
  }
  host(take(), &pauser, work, lock);
  return {};
}

void connPool::host(std::shared_ptr<lease> held, const void* who, const VisitWork& work,
                    std::unique_lock<std::mutex>& lock) {
  keeper_ = who;
  kept_ = held;
  lock.unlock();
  std::exception_ptr thrown;
  try {
    runWork(work);
  } catch (...) {
    thrown = std::current_exception();
  }
  std::array<base::Pauser::Wake, kMaxHostedVisits> resumes;
  std::size_t hosted = 0;
  lock.lock();
  while (hosted < resumes.size() && !closed_ && !queue_.empty() && queue_.front()->work != nullptr) {
    waiter* next = queue_.front();
    queue_.pop_front();
    next->state = waitState::Running;
    lock.unlock();
    try {
      runWork(*next->work);
    } catch (...) {
      next->thrown = std::current_exception();
    }
    lock.lock();
    resumes[hosted++] = signal(*next, waitState::Done);
  }
  keeper_ = nullptr;
  kept_.reset();
  lock.unlock();
  // Released before the hosted callers resume: none of them needs it again.
  held.reset();
  for (std::size_t i = 0; i < hosted; ++i) {
    if (resumes[i]) resumes[i]();
  }
  if (thrown) std::rethrow_exception(thrown);
}

void connPool::runWork(const VisitWork& work) {
  if (!work.reading) return work();
  // Nothing in a read transaction can need keeping: it ends the same way
  // whatever the work did, and a failed begin leaves the statements to run alone.
  const base::Context background = base::Context::Background();
  const bool begun = conn_->exec(background, "BEGIN", {}).has_value();
  struct ender {
    connection& conn;
    bool begun;
    ~ender() {
      if (!begun || conn.autocommit()) return;
      const base::Context background = base::Context::Background();
      if (!conn.exec(background, "COMMIT", {}) && !conn.autocommit()) (void)conn.exec(background, "ROLLBACK", {});
    }
  } end{*conn_, begun};
  work();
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
