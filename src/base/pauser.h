// Lets a blocking wait give its thread back. Code that runs on a stack of its
// own (the server's handler fibers) installs a Pauser while it runs on a
// thread; a wait that finds one pauses that stack instead of sleeping the
// thread, which meanwhile serves other work.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace tidewell::base {

class Pauser {
 public:
  // Ends the pause it was armed for. Safe from any thread and more than once
  // (only the first call counts); a call before the pause begins makes the
  // pause return at once.
  using Wake = std::function<void()>;

  // A wake for the next Pause.
  [[nodiscard]] virtual Wake Arm() = 0;

  // Pauses until the armed wake is called (true), or the deadline passes or
  // the stack is being torn down (false).
  [[nodiscard]] virtual bool Pause(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;

 protected:
  ~Pauser() = default;
};

// The pauser of the stack running on this thread, or null.
[[nodiscard]] Pauser* CurrentPauser();

// Installs a pauser for the calling thread for the scope's life.
class PauserScope {
 public:
  explicit PauserScope(Pauser* pauser);
  ~PauserScope();
  PauserScope(const PauserScope&) = delete;
  PauserScope& operator=(const PauserScope&) = delete;

 private:
  Pauser* previous_;
};

}  // namespace tidewell::base
