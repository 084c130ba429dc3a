// A logger writing to a file in a temporary directory, for tests that read what was logged.
#pragma once

#include <memory>
#include <string>

#include "base/log.h"
#include "support/temp_dir.h"

namespace tidewell::testing {

class LogCapture {
 public:
  explicit LogCapture(base::LogLevel least = base::LogLevel::Debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] const base::Logger& Logger() const { return *logger_; }
  // Everything written so far.
  [[nodiscard]] std::string Text() const;

 private:
  TempDir dir_;
  int fd_ = -1;
  std::unique_ptr<base::Logger> logger_;
};

}  // namespace tidewell::testing
