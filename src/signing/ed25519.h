// Ed25519 (RFC 8032, pure): OpenSSL for short messages held in memory, and a
// streaming signer of our own for large files, which OpenSSL cannot sign
// without the whole message in memory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/error.h"
#include "base/reader.h"
#include "signing/digest.h"

namespace tidewell::signing {

using Seed = std::array<std::uint8_t, 32>;
using PublicBytes = std::array<std::uint8_t, 32>;

// The 64-byte signature bytes, as a string.
using SignatureBytes = std::string;

// The public key of a seed (OpenSSL).
[[nodiscard]] base::Result<PublicBytes> PublicFromSeed(const Seed& seed);

// The signature of message (OpenSSL, one shot over the bytes in memory).
[[nodiscard]] base::Result<SignatureBytes> SignMessage(const Seed& seed, std::string_view message);

// True when signature (64 bytes) is a valid signature of message under key.
[[nodiscard]] bool VerifyMessage(const PublicBytes& key, std::string_view message, std::string_view signature);

// Opens the message from its first byte.
using MessageOpener = std::function<base::Result<std::unique_ptr<base::Reader>>()>;

// Pure Ed25519 of a message too large to hold, byte-identical to SignMessage.
// The scheme reads the message twice (the nonce hashes it, then the challenge
// hashes it after the nonce's point): the first pass is fed through Update, for
// instance from an upload's single read, and Finish reads it once more from
// opener. Buffers are of fixed size: memory does not grow with the message.
class StreamSigner {
 public:
  explicit StreamSigner(const Seed& seed);
  ~StreamSigner();
  StreamSigner(const StreamSigner&) = delete;
  StreamSigner& operator=(const StreamSigner&) = delete;

  void Update(std::string_view chunk);
  // The signature, after the second pass over the message from opener; the
  // signer is spent afterwards. Errors: the opener's and its reader's.
  [[nodiscard]] base::Result<SignatureBytes> Finish(const MessageOpener& opener);

 private:
  std::array<std::uint8_t, 32> scalar_;
  PublicBytes public_;
  Digest nonceHash_;
};

// Pure Ed25519 of a message read once, as an upload reads it: verifiers
// cannot tell it from the deterministic form, but its nonce comes from the key
// and fresh random bytes instead of from the message, so the point it commits
// to is known before the first byte and the challenge hash rides on the same
// read. Two signatures of one message therefore differ; both verify.
class OnePassSigner {
 public:
  // Errors: "draw an Ed25519 nonce: %w" (random's).
  [[nodiscard]] static base::Result<OnePassSigner> Start(const Seed& seed, base::RandomSource& random);
  OnePassSigner(OnePassSigner&& other) noexcept;
  OnePassSigner& operator=(OnePassSigner&&) = delete;
  ~OnePassSigner();

  void Update(std::string_view chunk);
  // The signature of every chunk so far, in order; the signer is spent afterwards.
  [[nodiscard]] SignatureBytes Finish();

 private:
  OnePassSigner(const Seed& seed, const std::array<unsigned char, 32>& fresh);

  std::array<std::uint8_t, 32> scalar_;
  std::array<std::uint8_t, 32> nonce_;
  std::array<std::uint8_t, 32> commitment_;
  Digest challengeHash_;
};

// A StreamSigner fed with both passes from opener (called twice).
[[nodiscard]] base::Result<SignatureBytes> SignStream(const Seed& seed, const MessageOpener& opener);

// SignStream over the bytes of a file. Errors: "open <path>: <reason>", "read <path>: <reason>".
[[nodiscard]] base::Result<SignatureBytes> SignFile(const Seed& seed, const std::filesystem::path& path);

}  // namespace tidewell::signing
