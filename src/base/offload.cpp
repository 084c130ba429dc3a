/*
 * Hands work to one of two thread pools, each built on first use, and lets a caller with a Pauser
 * wait by pausing its stack. The caller arms a wake, submits the work and pauses; the pool thread
 * runs the work, marks the shared job done, then takes the wake and calls it. Both sides read and
 * change that job under its mutex, and the caller goes round its loop until it sees done.
 */
#include "base/offload.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/pauser.h"

namespace tidewell::base {
namespace {

class pool {
 public:
  explicit pool(std::size_t maxThreads) : maxThreads_(maxThreads) {}
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  // Work still queued at exit runs first: someone may be waiting for it.
  ~pool() {
    {
      const std::lock_guard lock(mu_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Submit(std::move_only_function<void()> job) {
    {
      const std::lock_guard lock(mu_);
      queue_.push_back(std::move(job));
      // A notified thread still counts as idle until it retakes the lock, so the queue length is
      // what matters: with one idle thread and two queued jobs, another thread starts if the cap
      // allows.
      if (queue_.size() > idle_ && threads_.size() < maxThreads_) {
        threads_.emplace_back([this] { run(); });
        return;
      }
    }
    ready_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      std::move_only_function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t maxThreads_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

pool& callPool() {
  static pool p(kMaxOffloadThreads);
  return p;
}

pool& detachedPool() {
  static pool p(kMaxDetachedThreads);
  return p;
}

// What the caller and the pool thread share while the work runs.
struct job {
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  Pauser::Wake wake;
};

}  // namespace

void Offload(const Context& ctx, const std::function<void(std::stop_token)>& work) {
  Pauser* pauser = CurrentPauser();
  if (pauser == nullptr) {
    work(ctx.StopToken());
    return;
  }
  // Shared ownership, because the pool thread still uses the job after setting done, when the
  // caller may already have returned.
  auto shared = std::make_shared<job>();
  std::stop_source stop;
  const std::stop_callback onCancel(ctx.StopToken(), [&stop] { stop.request_stop(); });
  {
    const std::lock_guard lock(shared->mu);
    shared->wake = pauser->Arm();
  }
  callPool().Submit([&work, shared, token = stop.get_token()] {
    work(token);
    Pauser::Wake wake;
    {
      const std::lock_guard lock(shared->mu);
      shared->done = true;
      wake = std::move(shared->wake);
    }
    shared->finished.notify_all();
    if (wake) wake();
  });
  bool stopped = false;
  for (;;) {
    // False means the deadline passed or the stack cannot pause. The first false requests a stop
    // and drops the deadline, so a second one means teardown.
    const bool woken = pauser->Pause(stopped ? std::nullopt : ctx.Deadline());
    std::unique_lock lock(shared->mu);
    if (shared->done) return;
    if (!woken && stopped) {
      // The stack is being torn down and cannot pause: sleep the thread until
      // the work, which may use this stack, has returned.
      shared->wake = nullptr;
      shared->finished.wait(lock, [&] { return shared->done; });
      return;
    }
    if (!woken) {
      stopped = true;
      stop.request_stop();
    }
    // Armed under the same lock as the check of done, so the pool thread cannot finish in between
    // and leave this pause without a wake.
    shared->wake = pauser->Arm();
  }
}

void OffloadDetached(std::move_only_function<void()> work) { detachedPool().Submit(std::move(work)); }

}  // namespace tidewell::base
