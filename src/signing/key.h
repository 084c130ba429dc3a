// The operator's Ed25519 key: minisign secret key files in and out, and the
// public key in the encodings that updaters and tools read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/error.h"
#include "signing/ed25519.h"

namespace tidewell::signing {

// minisign's key id: 8 bytes as stored in key and signature files.
using KeyID = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyID id{};
  PublicBytes key{};

  bool operator==(const PublicKey&) const = default;
};

// A secret key; its seed is wiped when it goes away.
class SigningKey {
 public:
  SigningKey(KeyID id, const Seed& seed, const PublicBytes& publicKey);
  ~SigningKey();
  SigningKey(const SigningKey&);
  SigningKey& operator=(const SigningKey&);

  [[nodiscard]] const PublicKey& Public() const { return public_; }
  [[nodiscard]] const Seed& SeedBytes() const { return seed_; }

 private:
  PublicKey public_;
  Seed seed_;
};

// The key id as minisign prints it: the id read as a little-endian number, in
// upper-case hex without leading zeros ("C0080558685D9FC4", "6A9F7E73131EFB3").
[[nodiscard]] std::string KeyIDHex(const KeyID& id);

// A secret key file's text, either
//  - a minisign secret key without a password ("minisign -G -W", or "minisign -C -W"
//    on a key that had one): its checksum must match (an all-zero checksum, which
//    minisign 0.11's -G -W writes, is accepted) and its public half must be its seed's;
//  - or base64 of a 32-byte seed alone: the key id is then the first 8 bytes of
//    BLAKE2b-512 of the public key.
// Errors: "encrypted minisign secret key: remove its password with `minisign -C -W -s <file>`",
// "unsupported minisign secret key algorithm", "minisign secret key checksum mismatch",
// "minisign secret key: public half does not match the seed", "invalid secret key: expected
// a minisign secret key or the base64 of a 32-byte Ed25519 seed".
[[nodiscard]] base::Result<SigningKey> ParseSecretKey(std::string_view text);

// ParseSecretKey of a file's content, errors prefixed with "signing key <path>".
[[nodiscard]] base::Result<SigningKey> LoadSecretKeyFile(const std::filesystem::path& path);

// A new key with a random seed and key id.
[[nodiscard]] base::Result<SigningKey> GenerateKey(base::RandomSource& random);

// The unencrypted minisign secret key file of key (with its checksum), which
// minisign and ParseSecretKey read.
[[nodiscard]] std::string SecretKeyFileText(const SigningKey& key);

// Writes SecretKeyFileText to a new file at path with mode 0600: through a
// temporary file in the same directory, linked to path once complete, so a
// failure leaves no partial file, and an existing file is never replaced. The
// directory must exist. Errors: "write signing key <path>: <step>: <reason>",
// such as "...: link: file exists".
[[nodiscard]] base::Result<void> WriteSecretKeyFile(const SigningKey& key, const std::filesystem::path& path);

// The minisign public key line: "RW" and the rest of base64("Ed" | id | key).
[[nodiscard]] std::string MinisignPublicKeyLine(const PublicKey& key);

// The whole minisign .pub file: "untrusted comment: minisign public key <KeyIDHex>\n<line>\n".
[[nodiscard]] std::string MinisignPublicKeyFile(const PublicKey& key);

// Tauri's pubkey setting: base64 of MinisignPublicKeyFile.
[[nodiscard]] std::string TauriPublicKey(const PublicKey& key);

// Sparkle's SUPublicEDKey: base64 of the 32 raw public key bytes.
[[nodiscard]] std::string SparklePublicKey(const PublicKey& key);

// The public key as a PEM SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----"),
// what `openssl pkeyutl -verify -pubin` reads.
[[nodiscard]] std::string PublicKeyPEM(const PublicKey& key);

// A minisign public key from its line ("RW...") or its .pub file text.
// Errors: "invalid minisign public key".
[[nodiscard]] base::Result<PublicKey> ParsePublicKey(std::string_view text);

}  // namespace tidewell::signing
