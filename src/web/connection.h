// Internal to the server: the state a connection shares with the server's
// sweeper (timeouts, vanished clients) and with Stop(), and the entry that
// starts a connection's coroutine.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "base/clock.h"
#include "web/handler.h"

namespace boost::asio {
class io_context;
}

namespace tidewell::web::detail {

using SteadyClock = std::chrono::steady_clock;

// Steady time as nanoseconds for atomics; 0 stands for "never".
[[nodiscard]] inline std::int64_t SteadyNanos(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The server's limits with the zero and negative conventions resolved: nullopt is no limit.
struct ConnLimits {
  std::optional<base::Duration> Read;
  std::optional<base::Duration> Header;
  std::optional<base::Duration> Write;
  std::optional<base::Duration> Idle;
  std::optional<base::Duration> BodyIdle;
  std::size_t MaxHeaderBytes = 1 << 20;
  std::string SpoolDir;
};

// Where a connection is; Stop() closes Idle ones and waits for the others.
enum class ConnPhase : int { Idle, Active, Closing };

struct ConnState {
  explicit ConnState(int fd) : Fd(fd) {}

  const int Fd;
  std::atomic<ConnPhase> Phase{ConnPhase::Idle};
  // When the current wait must end (steady nanoseconds, 0: no limit). The sweeper
  // shuts the socket down once it has passed.
  std::atomic<std::int64_t> Deadline{0};
  // Set while the deadline is a body read's: passing it shuts only the reading
  // side, so that the handler's answer can still be sent.
  std::atomic<bool> ReadsOnly{false};
  // Since when a handler runs (0: none); the sweeper watches those sockets for a
  // vanished client.
  std::atomic<std::int64_t> HandlerSince{0};
  // Stopped when the client goes away; the contexts of the connection's requests follow it.
  std::stop_source Gone;

  // Idle -> Active, unless Stop() claimed the connection first.
  [[nodiscard]] bool ClaimActive() {
    ConnPhase expected = ConnPhase::Idle;
    return Phase.compare_exchange_strong(expected, ConnPhase::Active) || expected == ConnPhase::Active;
  }
};

// Every open connection. A connection leaves the registry before it closes its
// socket, so that the descriptors seen under the lock are always its own.
class ConnRegistry {
 public:
  void Add(const std::shared_ptr<ConnState>& conn);
  void Remove(const std::shared_ptr<ConnState>& conn);

  // Calls fn for every connection while holding the lock.
  void ForEach(const std::function<void(const std::shared_ptr<ConnState>&)>& fn);
  [[nodiscard]] std::size_t Size();
  // Waits until the registry is empty or the timeout passes; true when empty.
  bool WaitEmpty(SteadyClock::duration timeout);

 private:
  std::mutex mu_;
  std::condition_variable empty_;
  std::unordered_set<std::shared_ptr<ConnState>> conns_;
};

// The producers of streamed ranges still running. Each ends by handing its
// connection a turn on the loop, so the loop must not go before they do.
class ProducerCount {
 public:
  // False once the server waits for the last of them: start no more.
  [[nodiscard]] bool Start() {
    const std::lock_guard lock(mu_);
    if (closed_) return false;
    ++running_;
    return true;
  }
  void Ended() {
    const std::lock_guard lock(mu_);
    if (--running_ == 0) none_.notify_all();
  }
  // Waits until none runs; a cancelled producer stops at its next write or
  // check of its context.
  void WaitNone() {
    std::unique_lock lock(mu_);
    closed_ = true;
    none_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable none_;
  int running_ = 0;
  bool closed_ = false;
};

// What every connection of one server shares.
struct ServerShared {
  ConnLimits Limits;
  Handler Handle;
  ConnRegistry Registry;
  ProducerCount Producers;
  // Set by Stop(): answers carry Connection: close and connections do not idle.
  std::atomic<bool> ShuttingDown{false};
};

// Serves the accepted TCP socket fd (non-blocking, owned from now on, IPv6 or IPv4) on
// io; remoteAddr is the peer as "ip:port".
void StartConnection(boost::asio::io_context& io, std::shared_ptr<ServerShared> shared, int fd, bool ipv6,
                     std::string remoteAddr);

}  // namespace tidewell::web::detail
