#include "web/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define TIDEWELL_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define TIDEWELL_FIBER_TSAN 1
#endif

namespace tidewell::web::detail {

namespace {

// Handlers render pages and run SQLite statements on this stack; only the pages
// they touch become resident.
constexpr std::size_t kStackBytes = 512 << 10;
// Stacks kept for reuse, so that a busy upload form does not map and unmap one per request.
constexpr std::size_t kPooledStacks = 64;

void startSwitch([[maybe_unused]] void** fakeSave, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] std::size_t size) {
#ifdef TIDEWELL_FIBER_ASAN
  __sanitizer_start_switch_fiber(fakeSave, bottom, size);
#endif
}

void finishSwitch([[maybe_unused]] void* fake, [[maybe_unused]] const void** bottom,
                  [[maybe_unused]] std::size_t* size) {
#ifdef TIDEWELL_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fake, bottom, size);
#endif
}

// ThreadSanitizer keeps a record per stack; each switch also orders what ran
// before it, on whichever thread, before what runs after it.
void* currentTsanFiber() {
#ifdef TIDEWELL_FIBER_TSAN
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}

void switchTsanFiber([[maybe_unused]] void* to) {
#ifdef TIDEWELL_FIBER_TSAN
  __tsan_switch_to_fiber(to, 0);
#endif
}

}  // namespace

// A mapped stack with an inaccessible page below it, so that an overflow faults
// instead of writing over other memory.
struct FiberStack {
  void* mapping = nullptr;
  std::size_t mapped = 0;
  void* bottom = nullptr;
  std::size_t size = 0;

  ~FiberStack() {
    if (mapping != nullptr) ::munmap(mapping, mapped);
  }
};

namespace {

class StackPool {
 public:
  FiberStack* Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        FiberStack* stack = free_.back().release();
        free_.pop_back();
        return stack;
      }
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto stack = std::make_unique<FiberStack>();
    stack->mapped = kStackBytes + page;
    stack->mapping = ::mmap(nullptr, stack->mapped, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack->mapping == MAP_FAILED) {
      stack->mapping = nullptr;
      throw std::bad_alloc();
    }
    ::mprotect(stack->mapping, page, PROT_NONE);
    stack->bottom = static_cast<char*>(stack->mapping) + page;
    stack->size = kStackBytes;
    return stack.release();
  }

  void Give(FiberStack* stack) {
    std::unique_ptr<FiberStack> owned(stack);
    std::lock_guard lock(mu_);
    if (free_.size() < kPooledStacks) free_.push_back(std::move(owned));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<FiberStack>> free_;
};

StackPool& pool() {
  static StackPool* instance = new StackPool();  // never destroyed: fibers may end during exit
  return *instance;
}

}  // namespace

Fiber::Fiber(std::function<void()> fn) : fn_(std::move(fn)), stack_(pool().Take()) {
#ifdef TIDEWELL_FIBER_TSAN
  tsanFiber_ = __tsan_create_fiber(0);
#endif
  ::getcontext(&self_);
  self_.uc_stack.ss_sp = stack_->bottom;
  self_.uc_stack.ss_size = stack_->size;
  self_.uc_link = nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(this);
  ::makecontext(&self_, reinterpret_cast<void (*)()>(&Fiber::entry), 2, static_cast<unsigned int>(address >> 32),
                static_cast<unsigned int>(address & 0xffffffffU));
}

Fiber::~Fiber() {
  if (started_ && !done_) {
    cancelled_ = true;
    while (!Resume()) {
    }
  }
#ifdef TIDEWELL_FIBER_TSAN
  __tsan_destroy_fiber(tsanFiber_);
#endif
  pool().Give(stack_);
}

void Fiber::entry(unsigned int high, unsigned int low) {
  auto* fiber = reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | low);
  fiber->run();
}

void Fiber::run() {
  finishSwitch(nullptr, &callerBottom_, &callerSize_);
  fn_();
  done_ = true;
  // This stack is finished: the sanitizer may forget it.
  startSwitch(nullptr, callerBottom_, callerSize_);
  switchTsanFiber(tsanCaller_);
  ::setcontext(&caller_);
}

bool Fiber::Resume() {
  if (done_) return true;
  started_ = true;
  startSwitch(&callerFake_, stack_->bottom, stack_->size);
  tsanCaller_ = currentTsanFiber();
  switchTsanFiber(tsanFiber_);
  ::swapcontext(&caller_, &self_);
  finishSwitch(callerFake_, nullptr, nullptr);
  return done_;
}

void Fiber::Suspend() {
  startSwitch(&fiberFake_, callerBottom_, callerSize_);
  switchTsanFiber(tsanCaller_);
  ::swapcontext(&self_, &caller_);
  // Possibly on another thread now, whose stack is the one to return to next.
  finishSwitch(fiberFake_, &callerBottom_, &callerSize_);
}

}  // namespace tidewell::web::detail
