#include "base/pauser.h"

namespace tidewell::base {
namespace {

thread_local Pauser* current = nullptr;

}  // namespace

// Out of line, so that a caller resumed on another thread reads that thread's
// value instead of an address computed before it paused.
[[gnu::noinline]] Pauser* CurrentPauser() { return current; }

PauserScope::PauserScope(Pauser* pauser) : previous_(current) { current = pauser; }

PauserScope::~PauserScope() { current = previous_; }

}  // namespace tidewell::base
