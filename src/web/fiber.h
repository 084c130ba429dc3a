// Internal to the server: a function that runs on a stack of its own and can
// pause itself, so that a handler waiting for body bytes gives its thread back
// to the event loop instead of sleeping on the socket.
#pragma once

// x86-64 switches stacks with a few instructions of its own; elsewhere ucontext,
// whose swapcontext also saves and restores the signal mask (two system calls
// per switch).
#if defined(__x86_64__)
#define TIDEWELL_FIBER_ASM 1
#else
#include <ucontext.h>
#endif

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
#ifdef TIDEWELL_FIBER_ASM
  static void start(Fiber* fiber);
#else
  static void entry(unsigned int high, unsigned int low);
#endif
  void run();

  std::function<void()> fn_;
  FiberStack* stack_ = nullptr;
#ifdef TIDEWELL_FIBER_ASM
  // The stack pointers saved by the side that switched away last.
  void* selfSp_ = nullptr;
  void* callerSp_ = nullptr;
#else
  ucontext_t self_{};
  ucontext_t caller_{};
#endif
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
