/*
 * Remembers where an exception was thrown, by defining __cxa_throw in place of the runtime's.
 * While a ThrowTraceScope is alive on a thread, each throw there stores its call stack in
 * thread-local arrays, replacing the one before. LastThrowTrace turns the stored addresses into
 * text later, so it must be called on the thread that threw.
 */
#include "base/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace tidewell::base {
namespace {

constexpr int kMaxFrames = 64;

// A counter and not a flag, so that the end of an inner scope does not switch off capture for the
// outer one.
thread_local int captureDepth = 0;
thread_local std::array<void*, kMaxFrames> frames;
thread_local int frameCount = 0;

// "binary(mangled+0x1f) [0x...]" with the mangled name demangled when possible.
std::string describeFrame(const char* symbol) {
  std::string line(symbol);
  const std::size_t open = line.find('(');
  const std::size_t plus = line.find('+', open);
  // With no name before the offset, as in "binary(+0x1f)", there is nothing to demangle and the
  // line is kept.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  const std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   std::free);
  if (status != 0 || !demangled) return line;
  return line.substr(0, open + 1) + demangled.get() + line.substr(plus);
}

}  // namespace

ThrowTraceScope::ThrowTraceScope() {
  ++captureDepth;
  // Forgets an earlier throw, so that its trace is not taken for one from this scope. The
  // destructor leaves the trace readable.
  frameCount = 0;
}

ThrowTraceScope::~ThrowTraceScope() { --captureDepth; }

std::string LastThrowTrace() {
  if (frameCount == 0) return {};
  // backtrace_symbols returns a single allocated block, strings included, so one free releases it
  // all. If it fails, each frame is printed as "?".
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames.data(), frameCount), std::free);
  std::string out;
  // Frame 0 is the throw hook itself.
  for (int i = 1; i < frameCount; ++i) {
    out += "  ";
    out += symbols ? describeFrame(symbols.get()[i]) : std::string("?");
    out += '\n';
  }
  return out;
}

}  // namespace tidewell::base

// Records the throw site, then hands over to the C++ runtime's own __cxa_throw.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* exception, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  // RTLD_NEXT searches the objects after this one; an ordinary lookup could return this very
  // function and recurse without end.
  static const Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (tidewell::base::captureDepth > 0) {
    tidewell::base::frameCount = backtrace(tidewell::base::frames.data(), tidewell::base::kMaxFrames);
  }
  real(exception, type, destroy);
  std::abort();  // the runtime's __cxa_throw never returns
}
}  // namespace __cxxabiv1
