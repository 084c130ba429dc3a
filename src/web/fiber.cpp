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

#ifdef TIDEWELL_FIBER_ASM
// Saves the callee-saved registers and the floating-point control words on the
// current stack, stores its pointer in *save and continues on the stack at to.
// A new stack starts in tidewell_fiber_start with the fiber in r12 and the
// function to run in r13.
extern "C" void tidewell_fiber_switch(void** save, void* to);
extern "C" void tidewell_fiber_start();
asm(R"(
  .pushsection .text
  .p2align 4
  .globl tidewell_fiber_switch
  .hidden tidewell_fiber_switch
  .type tidewell_fiber_switch, @function
tidewell_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size tidewell_fiber_switch, .-tidewell_fiber_switch

  .p2align 4
  .globl tidewell_fiber_start
  .hidden tidewell_fiber_start
  .type tidewell_fiber_start, @function
tidewell_fiber_start:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  callq *%r13
  ud2
  .cfi_endproc
  .size tidewell_fiber_start, .-tidewell_fiber_start
  .popsection
)");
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
#ifdef TIDEWELL_FIBER_ASM
  // What tidewell_fiber_switch pops, below the return into tidewell_fiber_start,
  // which then calls with the stack 16-byte aligned as the ABI wants.
  auto top = reinterpret_cast<std::uintptr_t>(stack_->bottom) + stack_->size;
  top &= ~std::uintptr_t{15};
  auto* frame = reinterpret_cast<std::uint64_t*>(top) - 8;
  frame[0] = 0x037FULL << 32 | 0x1F80;                         // MXCSR and x87 control word at their defaults
  frame[1] = 0;                                                // r15
  frame[2] = 0;                                                // r14
  frame[3] = reinterpret_cast<std::uintptr_t>(&Fiber::start);  // r13
  frame[4] = reinterpret_cast<std::uintptr_t>(this);           // r12
  frame[5] = 0;                                                // rbx
  frame[6] = 0;                                                // rbp
  frame[7] = reinterpret_cast<std::uintptr_t>(&tidewell_fiber_start);
  selfSp_ = frame;
#else
  ::getcontext(&self_);
  self_.uc_stack.ss_sp = stack_->bottom;
  self_.uc_stack.ss_size = stack_->size;
  self_.uc_link = nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(this);
  ::makecontext(&self_, reinterpret_cast<void (*)()>(&Fiber::entry), 2, static_cast<unsigned int>(address >> 32),
                static_cast<unsigned int>(address & 0xffffffffU));
#endif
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

#ifdef TIDEWELL_FIBER_ASM
void Fiber::start(Fiber* fiber) { fiber->run(); }
#else
void Fiber::entry(unsigned int high, unsigned int low) {
  auto* fiber = reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | low);
  fiber->run();
}
#endif

void Fiber::run() {
  finishSwitch(nullptr, &callerBottom_, &callerSize_);
  fn_();
  done_ = true;
  // This stack is finished: the sanitizer may forget it.
  startSwitch(nullptr, callerBottom_, callerSize_);
  switchTsanFiber(tsanCaller_);
#ifdef TIDEWELL_FIBER_ASM
  tidewell_fiber_switch(&selfSp_, callerSp_);
#else
  ::setcontext(&caller_);
#endif
}

bool Fiber::Resume() {
  if (done_) return true;
  started_ = true;
  startSwitch(&callerFake_, stack_->bottom, stack_->size);
  tsanCaller_ = currentTsanFiber();
  switchTsanFiber(tsanFiber_);
#ifdef TIDEWELL_FIBER_ASM
  tidewell_fiber_switch(&callerSp_, selfSp_);
#else
  ::swapcontext(&caller_, &self_);
#endif
  finishSwitch(callerFake_, nullptr, nullptr);
  return done_;
}

void Fiber::Suspend() {
  startSwitch(&fiberFake_, callerBottom_, callerSize_);
  switchTsanFiber(tsanCaller_);
#ifdef TIDEWELL_FIBER_ASM
  tidewell_fiber_switch(&selfSp_, callerSp_);
#else
  ::swapcontext(&self_, &caller_);
#endif
  // Possibly on another thread now, whose stack is the one to return to next.
  finishSwitch(fiberFake_, &callerBottom_, &callerSize_);
}

}  // namespace tidewell::web::detail
