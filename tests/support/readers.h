// In-memory byte streams for tests of code that reads a base::Reader.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/reader.h"

namespace tidewell::testing {

// Yields data in pieces of at most chunk bytes (to exercise boundaries split across reads).
class StringReader final : public base::Reader {
 public:
  explicit StringReader(std::string data, std::size_t chunk = SIZE_MAX) : data_(std::move(data)), chunk_(chunk) {}
  [[nodiscard]] base::Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// Everything left in reader, or its first error.
[[nodiscard]] base::Result<std::string> ReadAll(base::Reader& reader);

}  // namespace tidewell::testing
