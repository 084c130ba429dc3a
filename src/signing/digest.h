// The digests signing uses: the stream digests of base (BLAKE2b-512 and
// SHA-512, fed from an upload's single read pass), and the BLAKE2b-256 of
// minisign key checksums.
#pragma once

#include <string>
#include <string_view>

#include "base/crypto.h"

namespace tidewell::signing {

// The stream digests are base's; signing names them too.
using base::Digest;
using base::DigestKind;
using base::DigestOf;

// BLAKE2b with a 32-byte output (not a cut BLAKE2b-512: the length is hashed in),
// the checksum of minisign secret keys. OpenSSL 3.0 has no variable length.
[[nodiscard]] std::string Blake2b256(std::string_view data);

}  // namespace tidewell::signing
