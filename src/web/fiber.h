// Internal to the server: a function that runs on a stack of its own and can
// pause itself, so that a handler waiting for body bytes gives its thread back
// to the event loop instead of sleeping on the socket.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <functional>

namespace tidewell::web::detail {

struct FiberStack;

class Fiber {
 public:
  // fn must not let an exception escape: nothing above it could catch it.
  explicit Fiber(std::function<void()> fn);
  // A fiber destroyed while paused is continued, with Cancelled() set, until its
  // function returns, so that every object on its stack is destroyed.
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Runs the function until it pauses or returns, on the calling thread; true
  // once it has returned. A paused fiber may be resumed on another thread, so the
  // function must hold no lock and no thread-bound state across Suspend().
  bool Resume();
  // From inside the function: returns to the caller of Resume().
  void Suspend();

  // Set when the fiber is continued only so that it can end.
  [[nodiscard]] bool Cancelled() const { return cancelled_; }

 private:
  static void entry(unsigned int high, unsigned int low);
  void run();

  std::function<void()> fn_;
  FiberStack* stack_ = nullptr;
  ucontext_t self_{};
  ucontext_t caller_{};
  bool started_ = false;
  bool done_ = false;
  bool cancelled_ = false;
  // AddressSanitizer's record of the two stacks (unused without it).
  void* callerFake_ = nullptr;
  void* fiberFake_ = nullptr;
  const void* callerBottom_ = nullptr;
  std::size_t callerSize_ = 0;
  // ThreadSanitizer's record of this stack and of the one that resumed it (unused without it).
  void* tsanFiber_ = nullptr;
  void* tsanCaller_ = nullptr;
};

}  // namespace tidewell::web::detail
