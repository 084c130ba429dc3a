// The server program: settings from the environment, no arguments.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "base/log.h"
#include "config/config.h"
#include "web/server.h"

namespace {

// One line on standard error and status 1. _exit rather than exit: past the
// shutdown deadline, abandoned requests may still be running on other threads.
[[noreturn]] void exitWithError(const tidewell::base::Error& err) {
  const std::string line = "tidewell: " + err.Message() + "\n";
  std::fflush(stdout);
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(1);
}

}  // namespace

int main() {
  using namespace tidewell;
  // Upload buffers (hundreds of KiB each) stay outside the heap's arenas, so
  // their memory goes back to the system when they are freed; left dynamic,
  // glibc raises this threshold after the first such free and keeps them.
  ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
  auto cfg = config::Load();
  if (!cfg) exitWithError(cfg.error());

  const base::Logger logger(cfg->LogLevel, cfg->LogFormat);
  auto app = app::App::New(*cfg, logger);
  if (!app) exitWithError(app.error());

  if (auto ran = (*app)->Run(base::Context::Background()); !ran && !base::Is(ran.error(), web::ErrServerClosed)) {
    exitWithError(ran.error());
  }
  return 0;
}
