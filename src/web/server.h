// The HTTP/1.x server: keep-alive, pipelining, chunked request bodies,
// Expect: 100-continue, timeouts and graceful shutdown.
//
// Connections are coroutines on a few I/O threads that share one event loop;
// handlers run inline on the I/O thread that read their request (a hand-off to
// a worker pool costs about half the throughput of small answers). A slow
// handler occupies its own thread only: the server adds a thread while it runs.
// Idle keep-alive connections hold no thread, and neither does a handler that
// waits for body bytes: a request whose body has not fully arrived runs its
// handler on a fiber that pauses until the connection has received more.
//
// Listen() makes the process ignore SIGPIPE, so that writing to a vanished client
// is an error instead of the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "web/handler.h"

namespace tidewell::web {

// What Serve() returns once Stop() has been called.
extern const base::Error ErrServerClosed;  // "http: Server closed"

struct ServerOptions {
  // "host:port"; an empty host (":8080") listens on all interfaces, port 0 picks a free port.
  std::string Addr = ":8080";
  web::Handler Handler;

  // Whole request, body included, from its first byte. Zero or negative: no limit.
  base::Duration ReadTimeout{0};
  // From the first byte of a request (from accept for the first request) to the end of
  // its header. Zero: ReadTimeout's value; negative: no limit.
  base::Duration ReadHeaderTimeout{0};
  // From the end of the request header to the end of the response. Zero or negative: no limit.
  base::Duration WriteTimeout{0};
  // How long a keep-alive connection may wait for its next request. Zero: ReadTimeout's
  // value; negative: no limit.
  base::Duration IdleTimeout{0};
  // Longest pause between two reads of a request body. Zero or negative: no limit.
  base::Duration BodyIdleTimeout{0};
  // Largest request line plus header block; larger ones are answered 431. Zero or negative: 1 MiB.
  std::int64_t MaxHeaderBytes = 0;
  // Directory for multipart spool files; the system temporary directory when empty.
  std::string SpoolDir;
  // Threads that run the event loop and the handlers, each handler on a fiber of its own
  // that pauses while it waits for its body or, through base::Pauser, for the database.
  // Zero or negative: one per CPU the process may use, at least two. A handler that keeps
  // its thread for long (a password hash) gets a further thread for as long as it runs.
  int Threads = 0;
};

class Server {
 public:
  // Binds and listens on options.Addr without serving yet, so a caller learns the port
  // (or the listen failure, "listen tcp :8080: bind: address already in use") first.
  [[nodiscard]] static base::Result<Server> Listen(ServerOptions options);

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  // Ends every connection that is still open and waits for the I/O threads.
  ~Server();

  // The bound address, such as "127.0.0.1:43121" or "[::]:8080", and its port.
  [[nodiscard]] std::string Addr() const;
  [[nodiscard]] int Port() const;
  // Connections accepted and not yet closed; safe to call from any thread.
  [[nodiscard]] std::size_t OpenConnections() const;

  // Accepts and serves connections until Stop(). Returns ErrServerClosed once Stop()
  // has begun, or the error that made accepting impossible. Call it once; the Server
  // must not move while it serves.
  [[nodiscard]] base::Result<void> Serve();

  // Graceful shutdown: stops accepting, closes idle connections, lets active requests
  // finish (their answers carry Connection: close) and waits until every connection
  // has closed. Fails with ctx's error (ErrDeadlineExceeded, "context deadline
  // exceeded") when ctx ends first; the remaining connections then end with the Server.
  [[nodiscard]] base::Result<void> Stop(const base::Context& ctx);

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell::web
