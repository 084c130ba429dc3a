#include "web/spool_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/cpus.h"
#include "base/crypto.h"
#include "base/fs.h"

namespace tidewell::web::detail {

namespace {

// A few threads for short blocking work on upload bytes: hashing and file
// writes. They wait for the CPU and the disk, never for a client.
class BackgroundPool {
 public:
  static BackgroundPool& Shared() {
    static BackgroundPool pool(std::max(2, base::UsableCPUs()));
    return pool;
  }

  void Run(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  ~BackgroundPool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  explicit BackgroundPool(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }

  void work() {
    // Signals are for the threads that wait for them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

struct SpoolWriter::State {
  int fd = -1;
  std::vector<base::ChunkObserver*> observers;
  base::Sha256 sha256;
  base::Sha512 sha512;
  // One buffer is filled by the caller while the other is hashed and written.
  std::vector<char> buffers[2];
  int filling = 0;

  std::mutex mu;
  std::condition_variable done;
  int busy = 0;  // the background jobs of the piece in flight
  std::optional<base::Error> failure;

  void wait() {
    std::unique_lock lock(mu);
    done.wait(lock, [&] { return busy == 0; });
  }

  void finished(std::optional<base::Error> error) {
    std::lock_guard lock(mu);
    if (error && !failure) failure = std::move(error);
    --busy;
    done.notify_all();
  }
};

SpoolWriter::SpoolWriter(int fd, std::size_t pieceBytes, std::vector<base::ChunkObserver*> observers)
    : state_(std::make_unique<State>()) {
  state_->fd = fd;
  state_->observers = std::move(observers);
  state_->buffers[0].resize(pieceBytes);
  state_->buffers[1].resize(pieceBytes);
}

SpoolWriter::~SpoolWriter() { state_->wait(); }

std::span<char> SpoolWriter::Buffer() { return state_->buffers[state_->filling]; }

base::Result<void> SpoolWriter::Submit(std::size_t n) {
  State& s = *state_;
  s.wait();
  if (s.failure) return base::Fail(*s.failure);
  const std::string_view piece(s.buffers[s.filling].data(), n);
  s.filling ^= 1;
  s.busy = 2 + static_cast<int>(s.observers.size());
  // Jobs per piece, the next piece waiting for all of them: each digest and
  // observer sees the pieces in sequence, each on its own core beside SHA-256 and the write.
  BackgroundPool::Shared().Run([&s, piece] {
    s.sha256.Update(piece);
    auto written = base::WriteAll(s.fd, piece, "multipart: write spool file");
    s.finished(written ? std::nullopt : std::optional<base::Error>(written.error()));
  });
  BackgroundPool::Shared().Run([&s, piece] {
    s.sha512.Update(piece);
    s.finished(std::nullopt);
  });
  for (base::ChunkObserver* observer : s.observers) {
    BackgroundPool::Shared().Run([&s, observer, piece] {
      observer->Observe(piece);
      s.finished(std::nullopt);
    });
  }
  return {};
}

base::Result<SpoolDigests> SpoolWriter::Finish() {
  State& s = *state_;
  s.wait();
  if (s.failure) return base::Fail(*s.failure);
  return SpoolDigests{.SHA256 = s.sha256.FinishHex(), .SHA512 = s.sha512.FinishHex()};
}

}  // namespace tidewell::web::detail
