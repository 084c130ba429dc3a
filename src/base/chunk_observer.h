// Something that sees a stream of bytes as it passes, chunk by chunk, such as
// a digest or a signer riding on an upload's single read.
#pragma once

#include <string_view>

namespace tidewell::base {

class ChunkObserver {
 public:
  virtual ~ChunkObserver() = default;
  // The next chunk of the stream. Calls come one at a time and in order, but
  // not necessarily from one thread.
  virtual void Observe(std::string_view chunk) = 0;
};

}  // namespace tidewell::base
