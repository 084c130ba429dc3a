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
#include <utility>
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

// Pieces in memory per spool file: the slowest lane (SHA-512, or an observer)
// may fall this many pieces minus one behind the receiving without holding it up.
constexpr std::size_t kPieces = 4;

struct SpoolWriter::State {
  int fd = -1;
  base::Sha256 sha256;
  base::Sha512 sha512;
  std::vector<base::ChunkObserver*> observers;
  // The caller fills one buffer while the lanes work through the ones before it.
  std::vector<char> buffers[kPieces];
  std::size_t readers[kPieces] = {};  // lanes still to take each buffer's piece
  std::size_t filling = 0;

  // Lane 0 writes and hashes SHA-256, lane 1 hashes SHA-512, and each observer
  // has a lane of its own; a lane takes its pieces in order, one job at a
  // time, so that its digest or observer sees them in sequence.
  struct Lane {
    std::deque<std::pair<std::size_t, std::size_t>> pieces;  // buffer index, length
    bool running = false;
  };
  std::vector<Lane> lanes;

  std::mutex mu;
  std::condition_variable done;
  std::optional<base::Error> failure;

  void work(std::size_t lane, std::string_view piece) {
    if (lane >= 2) {
      observers[lane - 2]->Observe(piece);
      return;
    }
    if (lane == 1) {
      sha512.Update(piece);
      return;
    }
    sha256.Update(piece);
    auto written = base::WriteAll(fd, piece, "multipart: write spool file");
    if (!written) {
      std::lock_guard lock(mu);
      if (!failure) failure = written.error();
    }
  }

  // One piece of the lane, on a background thread; the next one goes to the
  // back of the pool's queue, so that lanes of other uploads take turns with it.
  void step(std::size_t lane) {
    std::unique_lock lock(mu);
    const auto [index, n] = lanes[lane].pieces.front();
    lanes[lane].pieces.pop_front();
    lock.unlock();
    work(lane, std::string_view(buffers[index].data(), n));
    lock.lock();
    --readers[index];
    if (lanes[lane].pieces.empty()) {
      lanes[lane].running = false;
    } else {
      BackgroundPool::Shared().Run([this, lane] { step(lane); });
    }
    done.notify_all();
  }

  void idle() {
    std::unique_lock lock(mu);
    done.wait(lock, [&] {
      for (const Lane& lane : lanes) {
        if (lane.running) return false;
      }
      return true;
    });
  }
};

SpoolWriter::SpoolWriter(int fd, std::size_t pieceBytes, std::vector<base::ChunkObserver*> observers)
    : state_(std::make_unique<State>()) {
  state_->fd = fd;
  state_->observers = std::move(observers);
  state_->lanes.resize(2 + state_->observers.size());
  for (std::vector<char>& buffer : state_->buffers) buffer.resize(pieceBytes);
}

SpoolWriter::~SpoolWriter() { state_->idle(); }

std::span<char> SpoolWriter::Buffer() { return state_->buffers[state_->filling]; }

base::Result<void> SpoolWriter::Submit(std::size_t n) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.failure) return base::Fail(*s.failure);
  s.readers[s.filling] = s.lanes.size();
  for (std::size_t lane = 0; lane < s.lanes.size(); ++lane) {
    s.lanes[lane].pieces.emplace_back(s.filling, n);
    if (!s.lanes[lane].running) {
      s.lanes[lane].running = true;
      BackgroundPool::Shared().Run([&s, lane] { s.step(lane); });
    }
  }
  s.filling = (s.filling + 1) % kPieces;
  // The next buffer is filled once every lane is done with its last piece.
  s.done.wait(lock, [&] { return s.readers[s.filling] == 0; });
  return {};
}

base::Result<SpoolDigests> SpoolWriter::Finish() {
  State& s = *state_;
  s.idle();
  if (s.failure) return base::Fail(*s.failure);
  return SpoolDigests{.SHA256 = s.sha256.FinishHex(), .SHA512 = s.sha512.FinishHex()};
}

}  // namespace tidewell::web::detail
