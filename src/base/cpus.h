// How many CPUs this process may run on.
#pragma once

namespace tidewell::base {

// The CPUs of the process's affinity mask (taskset narrows it), else the
// machine's; at least 1.
[[nodiscard]] int UsableCPUs();

}  // namespace tidewell::base
