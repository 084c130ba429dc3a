// Stack traces of the place where an exception was thrown, for the panic
// recovery that reports a handler's failure on standard error.
#pragma once

#include <string>

namespace tidewell::base {

// While an object of this type lives on a thread, every exception thrown on
// that thread records the stack at its throw site. Scopes nest.
class ThrowTraceScope {
 public:
  ThrowTraceScope();
  ~ThrowTraceScope();
  ThrowTraceScope(const ThrowTraceScope&) = delete;
  ThrowTraceScope& operator=(const ThrowTraceScope&) = delete;
};

// The symbolised stack of the last exception thrown on this thread inside a
// ThrowTraceScope, one frame per line ("" when none was recorded).
[[nodiscard]] std::string LastThrowTrace();

}  // namespace tidewell::base
