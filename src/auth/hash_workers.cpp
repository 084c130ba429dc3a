#include "auth/hash_workers.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/cpus.h"

namespace tidewell::auth {
namespace {

constexpr int kNice = 10;

int hashThreads() { return std::max(base::UsableCPUs() / 2, 1); }

// Started on first use; stopped at exit, after the hashes in progress.
class hashWorkers {
 public:
  hashWorkers() {
    for (int i = hashThreads(); i > 0; --i) threads_.emplace_back([this] { run(); });
  }
  ~hashWorkers() {
    {
      const std::lock_guard lock(mu_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  hashWorkers(const hashWorkers&) = delete;
  hashWorkers& operator=(const hashWorkers&) = delete;

  std::string submit(const std::function<std::string()>& work) {
    std::packaged_task<std::string()> task(work);
    std::future<std::string> done = task.get_future();
    {
      const std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
    return done.get();
  }

 private:
  void run() {
    // Signals belong to the thread that waits for them; the first hash may run
    // before that thread has blocked them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // Raising a thread's own nice value needs no privilege; failing leaves it at normal priority.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kNice);
    for (;;) {
      std::packaged_task<std::string()> task;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<std::string()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

std::string RunHashWork(const std::function<std::string()>& work) {
  static hashWorkers workers;
  return workers.submit(work);
}

}  // namespace tidewell::auth
