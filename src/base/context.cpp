/*
 * Keeps a deadline and an optional cancellation link in each context, and derives children by
 * copying the parent and changing one of the two. Deadlines are only compared with the clock when
 * asked, while cancellation is pushed down the chain by callbacks that stop the child's own
 * source.
 */
#include "base/context.h"

namespace tidewell::base {

const Error ErrCanceled = Error::Sentinel("context canceled");
const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

// One step of a cancellation chain: its own stop source, stopped when the
// caller's source or the parent's link is stopped.
struct Context::Link {
  std::stop_source source;
  std::shared_ptr<Link> parent;  // kept alive so the parent's callback target stays valid
  std::optional<std::stop_callback<std::function<void()>>> fromCaller;
  std::optional<std::stop_callback<std::function<void()>>> fromParent;
};

Context Context::Background() { return Context(); }

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context child = *this;
  if (!child.deadline_ || deadline < *child.deadline_) child.deadline_ = deadline;
  return child;
}

Context Context::WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }

Context Context::WithCancel(const std::stop_source& source) const {
  Context child = *this;
  auto link = std::make_shared<Link>();
  link->parent = link_;
  std::stop_source own = link->source;
  // The callback holds a copy of the stop source, which shares its state, not a pointer to the
  // link. If the caller's source has already stopped, it runs right here and the child starts out
  // cancelled.
  link->fromCaller.emplace(source.get_token(), std::function<void()>([own]() mutable { own.request_stop(); }));
  if (link_) {
    link->fromParent.emplace(link_->source.get_token(), std::function<void()>([own]() mutable { own.request_stop(); }));
  }
  child.link_ = std::move(link);
  return child;
}

bool Context::Done() const {
  if (link_ && link_->source.stop_requested()) return true;
  return deadline_ && Clock::now() >= *deadline_;
}

Result<void> Context::Err() const {
  // Checked before the deadline, so cancellation is what gets reported when both hold.
  if (link_ && link_->source.stop_requested()) return Fail(ErrCanceled);
  if (deadline_ && Clock::now() >= *deadline_) return Fail(ErrDeadlineExceeded);
  return {};
}

// A passed deadline does not stop this token; a waiter needs Deadline() as well.
std::stop_token Context::StopToken() const { return link_ ? link_->source.get_token() : std::stop_token(); }

}  // namespace tidewell::base
