// Runs blocking work (a request to another server, a long read) on a pool
// thread. A caller on a pausable stack (one with a Pauser: the server's
// handler fibers) gives its thread back meanwhile; a caller without one just
// runs the work inline, since its thread is its own to block.
//
// Each pool grows on demand up to its cap and keeps its threads until the
// process ends; work beyond that many at once waits its turn. Detached work
// (a download's producer, as long as the download) has a pool of its own, so
// that slow downloads never hold up the short calls of other requests.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

#include "base/context.h"

namespace tidewell::base {

inline constexpr std::size_t kMaxOffloadThreads = 256;
inline constexpr std::size_t kMaxDetachedThreads = 1024;

// Runs work and returns once it has returned: work may use the caller's
// stack. Its stop token is asked to stop when ctx ends or the caller's stack
// is being torn down; the wait still lasts until work notices and returns.
void Offload(const Context& ctx, const std::function<void(std::stop_token)>& work);

// Starts work on a pool thread and returns at once. Whatever work uses, it
// owns or shares.
void OffloadDetached(std::move_only_function<void()> work);

}  // namespace tidewell::base
