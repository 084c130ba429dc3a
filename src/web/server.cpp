#include "web/server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "base/cpus.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "web/connection.h"
#include "web/coroutine.h"

namespace tidewell::web {

namespace net = boost::asio;

const base::Error ErrServerClosed = base::Error::Sentinel("http: Server closed");

namespace {

using detail::Executor;
using detail::kAwait;
using detail::Task;
using Descriptor = net::posix::basic_stream_descriptor<Executor>;
using detail::SteadyClock;

std::optional<base::Duration> positive(base::Duration d) {
  if (d <= base::Duration::zero()) return std::nullopt;
  return d;
}

// Zero takes the read timeout's value, negative means none.
std::optional<base::Duration> orRead(base::Duration d, base::Duration read) {
  if (d < base::Duration::zero()) return std::nullopt;
  return positive(d == base::Duration::zero() ? read : d);
}

detail::ConnLimits resolveLimits(const ServerOptions& options) {
  detail::ConnLimits limits;
  limits.Read = positive(options.ReadTimeout);
  limits.Header = orRead(options.ReadHeaderTimeout, options.ReadTimeout);
  limits.Write = positive(options.WriteTimeout);
  limits.Idle = orRead(options.IdleTimeout, options.ReadTimeout);
  limits.BodyIdle = positive(options.BodyIdleTimeout);
  if (options.MaxHeaderBytes > 0) limits.MaxHeaderBytes = static_cast<std::size_t>(options.MaxHeaderBytes);
  limits.SpoolDir = options.SpoolDir;
  return limits;
}

// How often the sweeper looks for passed deadlines and vanished clients: a
// fraction of the shortest limit, so that short test timeouts stay precise.
SteadyClock::duration sweepInterval(const detail::ConnLimits& limits) {
  SteadyClock::duration interval = std::chrono::milliseconds(10);
  for (const auto& limit : {limits.Read, limits.Header, limits.Write, limits.Idle, limits.BodyIdle}) {
    if (limit) interval = std::min(interval, std::chrono::duration_cast<SteadyClock::duration>(*limit / 8));
  }
  return std::max<SteadyClock::duration>(interval, std::chrono::milliseconds(1));
}

// One loop thread per CPU this process may run on, at least two.
int defaultThreads() { return std::max(base::UsableCPUs(), 2); }

// The threads that run the event loop, and with it the handlers. Normally there
// are exactly `target` of them, one per CPU, so that nothing is handed between
// threads or time-sliced. A handler that blocks its thread for long (a password
// hash, a slow query) is compensated: the sweeper counts such handlers and this
// pool adds a thread for each, then parks the extras once they are done.
class LoopThreads {
 public:
  LoopThreads(net::io_context& io, int target) : io_(io), target_(target), max_(target + kMaxExtra) {}

  void Start() {
    std::lock_guard lock(mu_);
    while (running_ < target_) spawn();
  }

  // Called with the number of handlers that have been blocking their thread.
  void Adjust(int blocked) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    const int desired = std::min(target_ + blocked, max_);
    int effective = running_ - parking_;
    if (effective < desired) {
      const int resume = std::min(desired - effective, parked_ - resumes_);
      if (resume > 0) {
        resumes_ += resume;
        resumed_.notify_all();
        effective += resume;
      }
      while (effective < desired) {
        spawn();
        ++effective;
      }
    } else if (effective > desired) {
      // One at a time, so that a burst of slow handlers does not make threads churn.
      ++parking_;
      net::post(io_, [this] { park(); });
    }
  }

  // Ends io's loop (the caller stops it) and joins every thread.
  void Join() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      resumed_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  [[nodiscard]] bool Started() {
    std::lock_guard lock(mu_);
    return !threads_.empty();
  }

 private:
  static constexpr int kMaxExtra = 256;

  void spawn() {
    ++running_;
    threads_.emplace_back([this] { io_.run(); });
  }

  // Runs as a handler: the thread stays out of the loop until it is wanted again.
  void park() {
    // A burst of slow handlers (uploads) is over: each extra thread used a heap
    // arena of its own, whose freed pages glibc keeps until told otherwise.
    ::malloc_trim(0);
    std::unique_lock lock(mu_);
    --parking_;
    --running_;
    ++parked_;
    resumed_.wait(lock, [&] { return resumes_ > 0 || stopping_; });
    if (resumes_ > 0) --resumes_;
    --parked_;
    ++running_;
  }

  net::io_context& io_;
  const int target_;
  const int max_;
  std::mutex mu_;
  std::condition_variable resumed_;
  int running_ = 0;  // threads in the loop, blocked handlers included
  int parking_ = 0;  // park handlers posted but not yet run
  int parked_ = 0;
  int resumes_ = 0;  // parked threads told to go back
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

std::string formatAddr(const sockaddr_storage& sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in.sin_port));
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    ::inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in6.sin6_port));
  }
  ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6.sin6_port));
}

// The socket addresses that addr names: the wildcard for an empty host.
base::Result<std::vector<sockaddr_storage>> resolve(std::string_view addr) {
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    return base::Fail("listen tcp: address " + std::string(addr) + ": missing port in address");
  }
  std::string host(addr.substr(0, colon));
  const std::string port(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* end = nullptr;
  const long portNumber = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || portNumber < 0 || portNumber > 65535) {
    return base::Fail("listen tcp: address " + std::string(addr) + ": invalid port");
  }
  std::vector<sockaddr_storage> out;
  if (host.empty()) {
    sockaddr_storage any6{};
    auto& in6 = reinterpret_cast<sockaddr_in6&>(any6);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_any;
    in6.sin6_port = htons(static_cast<std::uint16_t>(portNumber));
    out.push_back(any6);
    sockaddr_storage any4{};
    auto& in4 = reinterpret_cast<sockaddr_in&>(any4);
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(INADDR_ANY);
    in4.sin_port = htons(static_cast<std::uint16_t>(portNumber));
    out.push_back(any4);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return base::Fail("listen tcp: lookup " + host + ": " + ::gai_strerror(rc));
  }
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    sockaddr_storage sa{};
    std::memcpy(&sa, ai->ai_addr, ai->ai_addrlen);
    out.push_back(sa);
  }
  ::freeaddrinfo(found);
  // IPv4 first, as most hosts name it first.
  std::stable_partition(out.begin(), out.end(), [](const sockaddr_storage& sa) { return sa.ss_family == AF_INET; });
  return out;
}

base::Result<base::UniqueFd> bindAndListen(std::string_view addr, const sockaddr_storage& sa, bool wildcard) {
  const std::string prefix = "listen tcp " + std::string(addr) + ": ";
  base::UniqueFd fd(::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return base::Fail(prefix + "socket: " + base::ErrnoText(errno));
  const int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (sa.ss_family == AF_INET6 && wildcard) {
    const int zero = 0;
    ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  const socklen_t len = sa.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), len) != 0) {
    return base::Fail(prefix + "bind: " + base::ErrnoText(errno));
  }
  if (::listen(fd.Get(), SOMAXCONN) != 0) return base::Fail(prefix + "listen: " + base::ErrnoText(errno));
  return fd;
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions opts)
      : options(std::move(opts)),
        shared(std::make_shared<detail::ServerShared>()),
        threadCount(options.Threads > 0 ? options.Threads : defaultThreads()),
        io(threadCount + 1),
        threads(io, threadCount) {
    shared->Limits = resolveLimits(options);
    shared->Handle = std::move(options.Handler);
  }

  ~Impl() {
    shared->ShuttingDown.store(true);
    if (threads.Started()) {
      interruptListener();
      // Ending the requests' contexts also ends their waits outside the loop
      // (the database), so that every paused handler is back in the loop's
      // queue, and destroyed with it, before the loop goes.
      shared->Registry.ForEach([](const auto& conn) {
        ::shutdown(conn->Fd, SHUT_RDWR);
        conn->Gone.request_stop();
      });
      // The end of the connections cancels their streams' producers too.
      joinThreads();
    }
    closeListener();
    stopSweeper();
  }

  Task<void> acceptLoop() {
    auto backoff = std::chrono::milliseconds(0);
    net::steady_timer timer(io.get_executor());
    for (;;) {
      sockaddr_storage sa{};
      socklen_t len = sizeof sa;
      const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        backoff = std::chrono::milliseconds(0);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        detail::StartConnection(io, shared, fd, sa.ss_family == AF_INET6, formatAddr(sa));
        continue;
      }
      const int err = errno;
      if (shared->ShuttingDown.load()) break;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        boost::system::error_code ec;
        co_await listener->async_wait(Descriptor::wait_read, net::redirect_error(kAwait, ec));
        continue;
      }
      if (err == EINTR || err == ECONNABORTED || err == EPROTO || err == EPERM) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory: wait for connections to close.
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
        timer.expires_after(backoff);
        boost::system::error_code ec;
        co_await timer.async_wait(net::redirect_error(kAwait, ec));
        continue;
      }
      std::lock_guard lock(mu);
      acceptError = base::Error("accept tcp " + addr + ": " + base::ErrnoText(err));
      changed.notify_all();
      break;
    }
    closeListener();
  }

  void closeListener() {
    std::lock_guard lock(mu);
    if (listenerClosed) return;
    listenerClosed = true;
    listener.reset();
  }

  // Wakes the accept loop so that it ends and closes the listener itself.
  void interruptListener() {
    std::lock_guard lock(mu);
    if (!listenerClosed) ::shutdown(listenFd, SHUT_RDWR);
  }

  void sweepLoop(const std::stop_token& stop) {
    const auto interval = sweepInterval(shared->Limits);
    std::vector<pollfd> watched;
    std::vector<std::shared_ptr<detail::ConnState>> watchedConns;
    std::mutex sleepMu;
    std::condition_variable_any sleep;
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(sleepMu);
        sleep.wait_for(lock, stop, interval, [] { return false; });
      }
      const std::int64_t now = detail::SteadyNanos(SteadyClock::now());
      const std::int64_t watchAfter = now - std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
      watched.clear();
      watchedConns.clear();
      int blocked = 0;
      shared->Registry.ForEach([&](const std::shared_ptr<detail::ConnState>& conn) {
        const std::int64_t deadline = conn->Deadline.load();
        if (deadline != 0 && now >= deadline) {
          const int how = conn->ReadsOnly.load() ? SHUT_RD : SHUT_RDWR;
          std::int64_t seen = deadline;
          // The connection may have moved on to a new deadline meanwhile; that one stays.
          if (conn->Deadline.compare_exchange_strong(seen, 0)) ::shutdown(conn->Fd, how);
        }
        const std::int64_t since = conn->HandlerSince.load();
        if (since != 0 && since <= watchAfter) {
          ++blocked;
          if (!conn->Gone.stop_requested()) {
            watched.push_back({conn->Fd, POLLRDHUP, 0});
            watchedConns.push_back(conn);
          }
        }
      });
      threads.Adjust(blocked);
      if (watched.empty()) continue;
      if (::poll(watched.data(), watched.size(), 0) <= 0) continue;
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if ((watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) watchedConns[i]->Gone.request_stop();
      }
    }
  }

  void stopSweeper() {
    if (sweeper.joinable()) {
      sweeper.request_stop();
      sweeper.join();
    }
  }

  void joinThreads() {
    // A producer that has finished may still be handing its connection a turn
    // (a post into the loop) after the connection has ended: the loop must
    // outlive it, after Stop() as much as in the destructor.
    shared->Producers.WaitNone();
    work.reset();
    io.stop();
    threads.Join();
  }

  ServerOptions options;
  std::shared_ptr<detail::ServerShared> shared;
  int threadCount;
  net::io_context io;
  std::optional<Descriptor> listener;
  int listenFd = -1;
  std::string addr;
  int port = 0;

  std::mutex mu;
  std::condition_variable changed;
  bool listenerClosed = false;
  bool serving = false;
  bool stopping = false;
  std::optional<base::Error> acceptError;
  std::optional<net::executor_work_guard<Executor>> work;
  LoopThreads threads;
  std::jthread sweeper;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

base::Result<Server> Server::Listen(ServerOptions options) {
  // Writes to a vanished client must fail with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string addr = options.Addr;
  auto candidates = resolve(addr);
  if (!candidates) return base::Fail(candidates.error());
  const bool wildcard = addr.substr(0, addr.rfind(':')).empty();
  std::optional<base::Error> firstError;
  base::UniqueFd fd;
  for (const sockaddr_storage& sa : *candidates) {
    auto bound = bindAndListen(addr, sa, wildcard);
    if (bound) {
      fd = *std::move(bound);
      break;
    }
    if (!firstError) firstError = bound.error();
  }
  if (fd.Get() < 0) return base::Fail(*firstError);

  sockaddr_storage local{};
  socklen_t len = sizeof local;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &len);

  auto impl = std::make_unique<Impl>(std::move(options));
  impl->addr = formatAddr(local);
  impl->port = std::stoi(impl->addr.substr(impl->addr.rfind(':') + 1));
  impl->listenFd = fd.Get();
  impl->listener.emplace(impl->io.get_executor(), fd.Release());
  return Server(std::move(impl));
}

std::string Server::Addr() const { return impl_->addr; }
int Server::Port() const { return impl_->port; }
std::size_t Server::OpenConnections() const { return impl_->shared->Registry.Size(); }

base::Result<void> Server::Serve() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.serving) return base::Fail("http: Serve called twice");
    if (s.stopping) return base::Fail(ErrServerClosed);
    s.serving = true;
    s.work.emplace(s.io.get_executor());
    s.threads.Start();
    // Under the lock: a Stop that sees serving set also sees the sweeper to stop.
    s.sweeper = std::jthread([&s](const std::stop_token& stop) { s.sweepLoop(stop); });
  }
  net::co_spawn(s.io.get_executor(), s.acceptLoop(), net::detached);
  std::unique_lock lock(s.mu);
  s.changed.wait(lock, [&] { return s.stopping || s.acceptError.has_value(); });
  if (s.stopping) return base::Fail(ErrServerClosed);
  return base::Fail(*s.acceptError);
}

base::Result<void> Server::Stop(const base::Context& ctx) {
  Impl& s = *impl_;
  bool serving = false;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    serving = s.serving;
    s.changed.notify_all();
  }
  s.shared->ShuttingDown.store(true);
  if (serving) {
    s.interruptListener();
  } else {
    s.closeListener();
  }
  for (;;) {
    s.shared->Registry.ForEach([](const std::shared_ptr<detail::ConnState>& conn) {
      detail::ConnPhase idle = detail::ConnPhase::Idle;
      if (conn->Phase.compare_exchange_strong(idle, detail::ConnPhase::Closing)) ::shutdown(conn->Fd, SHUT_RDWR);
    });
    if (s.shared->Registry.WaitEmpty(std::chrono::milliseconds(5))) break;
    if (auto err = ctx.Err(); !err) return err;
  }
  if (serving) {
    s.joinThreads();
    s.stopSweeper();
  }
  return {};
}

}  // namespace tidewell::web
