/*
 * Writes and checks the four-line minisign text. Signing makes two Ed25519 signatures with one
 * key: the first over the digest, the second over the first signature followed by the trusted
 * comment, which ties the comment to that one digest. Verification goes from the line layout
 * through algorithm and key id to the two signatures, and the caller's check sees the comment only
 * after both have passed.
 */
#include "signing/minisign.h"

#include <vector>

#include "base/crypto.h"
#include "signing/digest.h"
#include "signing/ed25519.h"

namespace tidewell::signing {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";

// Swaps byte for byte, so the length stays the same. Without it a file name such as "x\tversion:9"
// would add a field that RequireVersion("9") accepts.
std::string oneLineField(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b": the final line
// break adds no empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Must come before the next step: npos + 1 wraps to 0, so the same line would be read forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::string TrustedComment(std::int64_t unixSeconds, std::string_view fileName, std::string_view version) {
  return "timestamp:" + std::to_string(unixSeconds) + "\tfile:" + oneLineField(fileName) +
         "\tversion:" + oneLineField(version);
}

base::Result<std::string> SignPrehashed(const SigningKey& key, std::string_view digest,
                                        std::string_view trustedComment) {
  if (digest.size() != 64) return base::Fail("minisign: digest must be 64 bytes");
  // A line break here would add a fifth line, which VerifyPrehashed refuses.
  if (trustedComment.find_first_of("\r\n") != std::string_view::npos) {
    return base::Fail("minisign: trusted comment must be one line");
  }
  auto signature = SignMessage(key.SeedBytes(), digest);
  if (!signature) return std::unexpected(signature.error());
  auto global = SignMessage(key.SeedBytes(), *signature + std::string(trustedComment));
  if (!global) return std::unexpected(global.error());
  // 2 algorithm bytes, 8 id bytes and 64 signature bytes make the 74 that VerifyPrehashed expects.
  std::string first("ED");
  first.append(reinterpret_cast<const char*>(key.Public().id.data()), key.Public().id.size());
  first += *signature;
  return "untrusted comment: signature from tidewell secret key\n" + base::Base64Encode(first) + "\n" +
         std::string(kTrustedPrefix) + std::string(trustedComment) + "\n" + base::Base64Encode(*global) + "\n";
}

CommentCheck RequireVersion(std::string version) {
  return [version = std::move(version)](std::string_view comment) -> base::Result<void> {
    const std::string wanted = "version:" + version;
    while (true) {
      const auto tab = comment.find('\t');
      // Compares a whole field, so "version:1.2.30" does not pass for 1.2.3. In the last field tab
      // is npos and substr takes the rest.
      if (comment.substr(0, tab) == wanted) return {};
      if (tab == std::string_view::npos) break;
      comment.remove_prefix(tab + 1);
    }
    return base::Fail("trusted comment does not name version " + version);
  };
}

base::Result<std::string> VerifyPrehashed(std::string_view minisig, const PublicKey& key, std::string_view digest,
                                          const CommentCheck& check) {
  auto lines = splitLines(minisig);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return base::Fail("malformed minisign signature");
  }
  auto first = base::Base64Decode(lines[1]);
  auto global = base::Base64Decode(lines[3]);
  if (!first || first->size() != 74 || !global || global->size() != 64) {
    return base::Fail("malformed minisign signature");
  }
  const std::string_view algorithm = std::string_view(*first).substr(0, 2);
  // Tested before the key id, so a legacy signature gets this message whichever key made it.
  if (algorithm == "Ed") return base::Fail("legacy minisign signature: sign without -l (prehashed)");
  if (algorithm != "ED") return base::Fail("unsupported minisign signature algorithm");
  KeyID id;
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>((*first)[2 + i]);
  if (id != key.id) {
    return base::Fail("minisign signature is by key " + KeyIDHex(id) + ", not " + KeyIDHex(key.id));
  }
  const std::string_view signature = std::string_view(*first).substr(10);
  // A digest of the wrong length is reported as a mismatch, not as an error of its own.
  if (digest.size() != 64 || !VerifyMessage(key.key, digest, signature)) {
    return base::Fail("minisign signature does not match the file");
  }
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The order, signature and then comment, has to match what SignPrehashed signed.
  if (!VerifyMessage(key.key, std::string(signature) + std::string(comment), *global)) {
    return base::Fail("minisign trusted comment signature does not verify");
  }
  if (check) {
    if (auto checked = check(comment); !checked) return std::unexpected(checked.error());
  }
  return std::string(comment);
}

}  // namespace tidewell::signing
