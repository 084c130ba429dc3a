/*
 * Counts the CPUs in the calling thread's affinity mask; a failed query falls back to
 * hardware_concurrency(), whose 0 for unknown becomes 1.
 */
#include "base/cpus.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tidewell::base {

int UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpus = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(cpus, 1);
}

}  // namespace tidewell::base
