// minisign signatures in the prehashed form (signature algorithm "ED"): the
// Ed25519 signature of the file's BLAKE2b-512 digest, plus a signed trusted comment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "signing/key.h"

namespace tidewell::signing {

// "timestamp:<unix>\tfile:<name>\tversion:<version>"; tabs and line breaks in
// name and version become spaces, so the fields stay apart and on one line.
[[nodiscard]] std::string TrustedComment(std::int64_t unixSeconds, std::string_view fileName, std::string_view version);

// The .minisig text for a file whose BLAKE2b-512 digest (64 raw bytes) is given:
// "untrusted comment: signature from tidewell secret key\n", base64("ED" | key id |
// signature of the digest), "trusted comment: <comment>\n", base64(signature of the
// first signature | comment). Errors: "minisign: digest must be 64 bytes",
// "minisign: trusted comment must be one line", OpenSSL failures.
[[nodiscard]] base::Result<std::string> SignPrehashed(const SigningKey& key, std::string_view digest,
                                                      std::string_view trustedComment);

// Checks a verified trusted comment; its error is the verification's.
using CommentCheck = std::function<base::Result<void>(std::string_view trustedComment)>;

// A check that one tab-separated field of the comment is "version:<version>".
// Error: "trusted comment does not name version <version>".
[[nodiscard]] CommentCheck RequireVersion(std::string version);

// Verifies a .minisig text (as `minisign -S` writes it) against key and the
// file's BLAKE2b-512 digest, then runs check on the trusted comment, and returns
// the comment. Only the prehashed form is accepted: a legacy signature ("Ed",
// `minisign -S -l`) needs the whole file and is refused. Errors:
// "malformed minisign signature", "legacy minisign signature: sign without -l
// (prehashed)", "unsupported minisign signature algorithm", "minisign signature
// is by key <hex>, not <hex>", "minisign signature does not match the file",
// "minisign trusted comment signature does not verify", and check's error.
[[nodiscard]] base::Result<std::string> VerifyPrehashed(std::string_view minisig, const PublicKey& key,
                                                        std::string_view digest, const CommentCheck& check);

}  // namespace tidewell::signing
