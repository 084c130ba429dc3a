// Context: the deadline and cancellation that every blocking operation takes
// first. Copies are cheap and share cancellation state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/error.h"

namespace tidewell::base {

// Reported by Context::Err() once the context has ended.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static Context Background();

  // A child that also ends at the deadline (the earlier of its own and the parent's).
  [[nodiscard]] Context WithDeadline(Clock::time_point deadline) const;
  [[nodiscard]] Context WithTimeout(Clock::duration timeout) const;

  // A child that also ends when source is asked to stop. The source stays
  // with the caller, who stops it to cancel (for instance when a client goes away).
  [[nodiscard]] Context WithCancel(const std::stop_source& source) const;

  // True once cancelled or past the deadline.
  [[nodiscard]] bool Done() const;

  // ErrCanceled or ErrDeadlineExceeded once Done(); success while still running.
  [[nodiscard]] Result<void> Err() const;

  [[nodiscard]] std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Stop token of the cancellation chain; stop is requested when any ancestor is cancelled.
  [[nodiscard]] std::stop_token StopToken() const;

 private:
  struct Link;
  Context() = default;

  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<Link> link_;  // null for a context that cannot be cancelled
};

}  // namespace tidewell::base
