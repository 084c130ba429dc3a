// A random source for tests that fills with a counter from a start value, so
// keys and tokens come out the same on every run.
#pragma once

#include <cstdint>
#include <span>

#include "base/crypto.h"

namespace tidewell::testing {

class CountingRandom final : public base::RandomSource {
 public:
  explicit CountingRandom(std::uint8_t start = 0) : next_(start) {}
  base::Result<void> Fill(std::span<unsigned char> out) override {
    if (fail) return base::Fail("entropy exhausted");
    for (unsigned char& b : out) b = next_++;
    return {};
  }
  // Set to make every later Fill fail.
  bool fail = false;

 private:
  std::uint8_t next_;
};

}  // namespace tidewell::testing
