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

#include "base/error.h"
#include "base/reader.h"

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

// Opens the message from its first byte; called twice by SignStream, once per pass.
using MessageOpener = std::function<base::Result<std::unique_ptr<base::Reader>>()>;

// The signature of a message read twice from opener, in buffers of fixed size:
// the memory used does not depend on the message length. Byte-identical to
// SignMessage. publicKey must be the seed's. Errors: the opener's and the readers'.
[[nodiscard]] base::Result<SignatureBytes> SignStream(const Seed& seed, const PublicBytes& publicKey,
                                                      const MessageOpener& opener);

// SignStream over the bytes of a file. Errors: "open <path>: <reason>", "read <path>: <reason>".
[[nodiscard]] base::Result<SignatureBytes> SignFile(const Seed& seed, const PublicBytes& publicKey,
                                                    const std::filesystem::path& path);

}  // namespace tidewell::signing
