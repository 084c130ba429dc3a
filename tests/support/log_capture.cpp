/*
 * Gives a logger its own append-only file, which Text reads back.
 */
#include "support/log_capture.h"

#include <fcntl.h>
#include <unistd.h>

namespace tidewell::testing {

LogCapture::LogCapture(base::LogLevel least)
    : fd_(::open((dir_.Path() / "log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)),
      logger_(std::make_unique<base::Logger>(least, fd_)) {}

LogCapture::~LogCapture() {
  // The logger goes first because it was given this descriptor to write to.
  logger_.reset();
  ::close(fd_);
}

std::string LogCapture::Text() const { return ReadFile(dir_.Path() / "log.txt"); }

}  // namespace tidewell::testing
