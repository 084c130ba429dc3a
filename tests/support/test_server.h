// An in-process HTTP server on 127.0.0.1 and a free port, serving one handler
// until the object goes away.
#pragma once

#include <future>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "web/handler.h"
#include "web/server.h"

namespace tidewell::testing {

class TestServer {
 public:
  // Starts serving handler; options.Addr is replaced by 127.0.0.1:0. Throws when listening fails.
  explicit TestServer(web::Handler handler, web::ServerOptions options = {});
  // Stops gracefully (five seconds at most) unless Stop() was called.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  // "127.0.0.1:<port>".
  [[nodiscard]] std::string Addr() const;
  [[nodiscard]] web::Server& Server() { return server_; }

  // The server's graceful Stop under ctx.
  [[nodiscard]] base::Result<void> Stop(const base::Context& ctx);
  // What Serve() returned; waits for it.
  [[nodiscard]] base::Result<void> ServeResult();

 private:
  web::Server server_;
  int port_;
  std::future<base::Result<void>> serving_;
  bool stopped_ = false;
};

}  // namespace tidewell::testing
