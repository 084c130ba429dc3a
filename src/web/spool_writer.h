// Internal to the multipart parser: writes a file part to its spool file and
// computes its SHA-256 and SHA-512 on background threads while the caller
// receives the next pieces: SHA-256 and the write in one lane, SHA-512 in
// another, and each of the caller's observers in a lane of its own, each a few
// pieces behind at most, so that a fast upload costs about the time of its
// slowest step (receiving, hashing, observing or writing) instead of their sum.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/chunk_observer.h"
#include "base/error.h"

namespace tidewell::web::detail {

// Lower-case hex digests of the whole content.
struct SpoolDigests {
  std::string SHA256;  // 64 digits
  std::string SHA512;  // 128 digits
};

class SpoolWriter {
 public:
  // Writes to fd, which stays the caller's, in pieces of up to pieceBytes;
  // each observer sees every piece in order.
  SpoolWriter(int fd, std::size_t pieceBytes, std::vector<base::ChunkObserver*> observers = {});
  // Waits for the work in flight.
  ~SpoolWriter();
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // The buffer to fill with the next piece; nothing else touches it until Submit.
  [[nodiscard]] std::span<char> Buffer();
  // Hashes and writes the first n bytes of Buffer() in the background, then
  // waits until the next buffer is free; fails with an earlier write's error.
  [[nodiscard]] base::Result<void> Submit(std::size_t n);
  // Waits for every piece: the digests of all of them, or the first write error.
  [[nodiscard]] base::Result<SpoolDigests> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tidewell::web::detail
