// Time as the system sees it, and an injectable clock for the code whose
// behaviour depends on the current time (sessions, rate limits, key expiry).
#pragma once

#include <chrono>

namespace tidewell::base {

// A point in time in UTC, at microsecond precision (wide enough for any
// four-digit year).
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// A signed count of nanoseconds.
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual Time Now() const = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
 public:
  [[nodiscard]] Time Now() const override {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
};

// A clock that stands still until moved; for tests.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Time now) : now_(now) {}
  [[nodiscard]] Time Now() const override { return now_; }
  void Set(Time now) { now_ = now; }
  void Advance(Duration d) { now_ += std::chrono::duration_cast<std::chrono::microseconds>(d); }

 private:
  Time now_;
};

}  // namespace tidewell::base
