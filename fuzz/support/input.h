// Pieces of a fuzz input shared by the targets: leading control lines, and
// readers that hand a body over all at once or in pieces the input chooses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/reader.h"

namespace tidewell::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text up to the first '\n' (without it); the rest stays in input.
inline std::string_view TakeLine(std::string_view& input) {
  const std::size_t nl = input.find('\n');
  const std::string_view line = input.substr(0, nl);
  input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  return line;
}

// Piece sizes chosen by the bytes of a split plan, used in turn: a byte below 0x80
// gives 1 to 32 bytes, one above gives up to 8 KiB. An empty plan gives
// pieces as large as asked for.
class Splits {
 public:
  explicit Splits(std::string_view plan) : plan_(plan) {}

  std::size_t Next(std::size_t wanted) {
    if (plan_.empty() || wanted == 0) return wanted;
    const auto b = static_cast<unsigned char>(plan_[at_++ % plan_.size()]);
    const std::size_t n = (b & 0x80) == 0 ? 1 + (b & 0x1F) : 1 + (std::size_t{b & 0x7Fu} << 6);
    return std::min(n, wanted);
  }

 private:
  std::string_view plan_;
  std::size_t at_ = 0;
};

// Returns data in the pieces that splits chooses (never an empty piece before the end).
class SplitReader final : public base::Reader {
 public:
  SplitReader(std::string_view data, std::string_view plan) : data_(data), splits_(plan) {}

  base::Result<std::size_t> Read(std::span<char> buffer) override {
    const std::size_t n = splits_.Next(std::min(buffer.size(), data_.size()));
    if (n > 0) std::memcpy(buffer.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  Splits splits_;
};

}  // namespace tidewell::fuzz
