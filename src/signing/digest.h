// Streaming BLAKE2b-512 and SHA-512 (OpenSSL), fed from an upload's single read
// pass, and the BLAKE2b-256 of minisign key checksums.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tidewell::signing {

enum class DigestKind {
  Blake2b512,  // what minisign's prehashed signatures sign
  Sha512,      // what electron-updater checks
};

// An incremental hash over a stream of chunks.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(std::string_view data);
  // The 64 raw digest bytes; the hasher is spent afterwards.
  [[nodiscard]] std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 64 raw bytes of the digest of data.
[[nodiscard]] std::string DigestOf(DigestKind kind, std::string_view data);

// BLAKE2b with a 32-byte output (not a cut BLAKE2b-512: the length is hashed in),
// the checksum of minisign secret keys. OpenSSL 3.0 has no variable length.
[[nodiscard]] std::string Blake2b256(std::string_view data);

}  // namespace tidewell::signing
