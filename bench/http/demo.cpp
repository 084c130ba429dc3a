// A tiny server on the HTTP toolkit for bench/http: a fixed JSON answer from
// memory on /json and the files of a directory on /static/, sent with sendfile.
//
// Usage: web_demo ADDR STATIC_DIR [THREADS]. Stops on SIGINT or SIGTERM.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/context.h"
#include "web/server.h"

namespace {

using namespace tidewell;

// 301 bytes, the same as the nginx side returns.
constexpr std::string_view kJSON =
    R"({"project":{"slug":"tidewell-agent","name":"Tidewell Agent","active":true},)"
    R"("release":{"version":"2.14.0","build":"20240611.3","size":48213504,"content_type":)"
    R"("application/octet-stream","checksum_sha256":"9f2c1e4b7a0d3c5e8f6a1b2d4c7e9f0a3b5d8e1c4f7a)"
    R"(0b3d6e9f2a5c8b1d4e7f","url":"/api/v1/dl/2.14"},"ok":1})";
static_assert(kJSON.size() == 301);

// Serves files below dir; no ranges or conditional requests, which the benchmark does not use.
web::Handler staticFiles(std::string dir) {
  return [dir = std::move(dir)](web::Response& w, web::Request& r) {
    const std::string name = r.Path.substr(std::string_view("/static/").size());
    if (name.empty() || name.find("..") != std::string::npos) {
      w.WriteHeader(404);
      return;
    }
    const int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      w.WriteHeader(404);
      return;
    }
    auto file = std::make_shared<web::FileHandle>(base::UniqueFd(fd));
    struct stat st {};
    ::fstat(fd, &st);
    w.Header().Set("Content-Type", "application/octet-stream");
    if (r.Method == "HEAD") {
      w.Header().Set("Content-Length", std::to_string(st.st_size));
      return;
    }
    w.WriteFile({file, 0, st.st_size});
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ADDR STATIC_DIR [THREADS]\n", argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  web::Handler files = staticFiles(argv[2]);
  web::ServerOptions options;
  options.Addr = argv[1];
  options.ReadHeaderTimeout = std::chrono::seconds(10);
  options.ReadTimeout = std::chrono::seconds(30);
  options.IdleTimeout = std::chrono::seconds(120);
  if (argc > 3) options.Threads = std::atoi(argv[3]);
  options.Handler = [files](web::Response& w, web::Request& r) {
    if (r.Path == "/json") {
      w.Header().Set("Content-Type", "application/json");
      w.Write(kJSON);
      return;
    }
    if (r.Path.starts_with("/static/")) {
      files(w, r);
      return;
    }
    w.WriteHeader(404);
  };
  auto server = web::Server::Listen(std::move(options));
  if (!server) {
    std::fprintf(stderr, "web_demo: %s\n", server.error().Message().c_str());
    return 1;
  }
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    (void)server->Stop(base::Context::Background().WithTimeout(std::chrono::seconds(2)));
  });
  auto served = server->Serve();
  stopper.join();
  return served || base::Is(served.error(), web::ErrServerClosed) ? 0 : 1;
}
