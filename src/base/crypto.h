// SHA-256, HMAC-SHA256, SHA-512 and BLAKE2b-512, cryptographic randomness, base64 and constant-time comparison
// (OpenSSL).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tidewell::base {

// 64 lower-case hexadecimal digits of the SHA-256 of data.
[[nodiscard]] std::string Sha256Hex(std::string_view data);

// Incremental SHA-256 for streams (uploads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view data);
  // The digest as 64 lower-case hex digits; the hasher is spent afterwards.
  [[nodiscard]] std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 64-byte digests of streams beside SHA-256.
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
  // The digest as 128 lower-case hex digits; the hasher is spent afterwards.
  [[nodiscard]] std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 64 raw bytes of the digest of data.
[[nodiscard]] std::string DigestOf(DigestKind kind, std::string_view data);

// Incremental SHA-512 for streams (uploads).
class Sha512 final : public Digest {
 public:
  Sha512() : Digest(DigestKind::Sha512) {}
};

// The 32 raw bytes of HMAC-SHA256 (RFC 2104) of data under key.
[[nodiscard]] std::string HmacSha256(std::string_view key, std::string_view data);

// Lower-case hexadecimal encoding.
[[nodiscard]] std::string HexEncode(std::string_view bytes);

// URL-safe base64 (RFC 4648 section 5) without padding.
[[nodiscard]] std::string Base64URLEncode(std::string_view bytes);

// Base64 with the standard alphabet and '=' padding (RFC 4648 section 4).
[[nodiscard]] std::string Base64Encode(std::string_view bytes);

// Strict decoding of Base64Encode's form; surrounding ASCII white space is
// ignored. Error: "invalid base64".
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

// True when a and b are equal; the time taken depends only on their lengths.
[[nodiscard]] bool ConstantTimeEqual(std::string_view a, std::string_view b);

// A source of random bytes; injectable so that tests can pin generated keys and tokens.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  [[nodiscard]] virtual Result<void> Fill(std::span<unsigned char> out) = 0;
};

// The operating system's cryptographic random generator (OpenSSL RAND_bytes).
class CryptoRandom final : public RandomSource {
 public:
  [[nodiscard]] Result<void> Fill(std::span<unsigned char> out) override;
};

// n random bytes from source.
[[nodiscard]] Result<std::string> RandomBytes(RandomSource& source, std::size_t n);

}  // namespace tidewell::base
