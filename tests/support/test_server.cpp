/*
 * Listens first, then runs Serve() on a second thread whose result lands in serving_; destruction
 * stops the server and waits for that thread's work.
 */
#include "support/test_server.h"

#include <chrono>
#include <stdexcept>

namespace tidewell::testing {

namespace {

web::Server listenOrThrow(web::Handler handler, web::ServerOptions options) {
  options.Addr = "127.0.0.1:0";
  options.Handler = std::move(handler);
  auto server = web::Server::Listen(std::move(options));
  if (!server) throw std::runtime_error("test server: " + server.error().Message());
  return *std::move(server);
}

}  // namespace

// port_ is read from server_, so server_ must stay declared before it.
TestServer::TestServer(web::Handler handler, web::ServerOptions options)
    : server_(listenOrThrow(std::move(handler), std::move(options))), port_(server_.Port()) {
  serving_ = std::async(std::launch::async, [this] { return server_.Serve(); });
}

TestServer::~TestServer() {
  if (!stopped_) (void)Stop(base::Context::Background().WithTimeout(std::chrono::seconds(5)));
  // The task uses server_ through this, so it must end before the members go; valid() is false
  // once ServeResult() has taken the result.
  if (serving_.valid()) serving_.wait();
}

std::string TestServer::Addr() const { return "127.0.0.1:" + std::to_string(port_); }

base::Result<void> TestServer::Stop(const base::Context& ctx) {
  stopped_ = true;
  return server_.Stop(ctx);
}

// get() empties the future, so call this at most once.
base::Result<void> TestServer::ServeResult() { return serving_.get(); }

}  // namespace tidewell::testing
