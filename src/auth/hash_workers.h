// Where bcrypt runs: a few threads of lower scheduling priority, so that a
// burst of sign-ins (each a quarter of a second of CPU at cost 12) leaves CPU
// time to the requests that are waiting behind it.
#pragma once

#include <functional>
#include <string>

namespace tidewell::auth {

// Runs work on one of the hashing threads and returns its result; the caller
// waits. At most half of the CPUs this process may use (at least one) hash at
// once; the threads run at nice 10, so under contention they get about a tenth
// of a CPU's share against normal threads, yet are never starved.
[[nodiscard]] std::string RunHashWork(const std::function<std::string()>& work);

}  // namespace tidewell::auth
