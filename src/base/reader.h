// A pull-based byte stream, shared by request bodies, uploads and multipart file parts.
#pragma once

#include <cstddef>
#include <span>

#include "base/error.h"

namespace tidewell::base {

class Reader {
 public:
  virtual ~Reader() = default;

  // Reads up to buffer.size() bytes. Returns the count read; 0 means the end
  // of the stream (never returned for an empty buffer before the end).
  [[nodiscard]] virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

}  // namespace tidewell::base
