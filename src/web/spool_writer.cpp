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

// Pieces received ahead of the one in flight: hashing that stalls for a
// moment (a busy core) does not stall the receiving at once.
constexpr std::size_t kPieces = 4;

struct SpoolWriter::State {
  int fd = -1;
  std::vector<base::ChunkObserver*> observers;
  base::Sha256 sha256;
  base::Sha512 sha512;
  // A ring of buffers: the caller fills the next free one while earlier ones
  // wait their turn or are hashed and written, one piece at a time.
  std::vector<char> buffers[kPieces];
  std::size_t filling = 0;

  std::mutex mu;
  std::condition_variable done;
  std::deque<std::string_view> pending;  // submitted, waiting for the piece in flight
  std::size_t inUse = 0;                 // pieces submitted and not yet done
  int busy = 0;                          // the background jobs of the piece in flight
  std::optional<base::Error> failure;

  // Waits until at most `most` pieces are submitted and not done.
  void waitFor(std::size_t most) {
    std::unique_lock lock(mu);
    done.wait(lock, [&] { return inUse <= most; });
  }

  // Starts the jobs of the oldest pending piece; mu is held. Each digest and
  // observer sees the pieces in sequence, each on its own core beside SHA-256 and the write.
  void startNext() {
    const std::string_view piece = pending.front();
    pending.pop_front();
    busy = 2 + static_cast<int>(observers.size());
    BackgroundPool::Shared().Run([this, piece] {
      sha256.Update(piece);
      auto written = base::WriteAll(fd, piece, "multipart: write spool file");
      finished(written ? std::nullopt : std::optional<base::Error>(written.error()));
    });
    BackgroundPool::Shared().Run([this, piece] {
      sha512.Update(piece);
      finished(std::nullopt);
    });
    for (base::ChunkObserver* observer : observers) {
      BackgroundPool::Shared().Run([this, observer, piece] {
        observer->Observe(piece);
        finished(std::nullopt);
      });
    }
  }

  void finished(std::optional<base::Error> error) {
    std::lock_guard lock(mu);
    if (error && !failure) failure = std::move(error);
    if (--busy > 0) return;
    --inUse;
    // After a failure the pieces still waiting are dropped.
    if (failure) {
      inUse -= pending.size();
      pending.clear();
    } else if (!pending.empty()) {
      startNext();
    }
    done.notify_all();
  }
};

SpoolWriter::SpoolWriter(int fd, std::size_t pieceBytes, std::vector<base::ChunkObserver*> observers)
    : state_(std::make_unique<State>()) {
  state_->fd = fd;
  state_->observers = std::move(observers);
  for (std::vector<char>& buffer : state_->buffers) buffer.resize(pieceBytes);
}

SpoolWriter::~SpoolWriter() { state_->waitFor(0); }

std::span<char> SpoolWriter::Buffer() { return state_->buffers[state_->filling]; }

base::Result<void> SpoolWriter::Submit(std::size_t n) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.failure) return base::Fail(*s.failure);
    s.pending.emplace_back(s.buffers[s.filling].data(), n);
    ++s.inUse;
    if (s.busy == 0) s.startNext();
  }
  s.filling = (s.filling + 1) % kPieces;
  // Pieces finish in order: the next buffer is free once fewer than all are in use.
  s.waitFor(kPieces - 1);
  std::lock_guard lock(s.mu);
  if (s.failure) return base::Fail(*s.failure);
  return {};
}

base::Result<SpoolDigests> SpoolWriter::Finish() {
  State& s = *state_;
  s.waitFor(0);
  if (s.failure) return base::Fail(*s.failure);
  return SpoolDigests{.SHA256 = s.sha256.FinishHex(), .SHA512 = s.sha512.FinishHex()};
}

}  // namespace tidewell::web::detail
