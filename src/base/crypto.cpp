/*
 * Wraps OpenSSL digests, HMAC and random bytes, and adds hex and base64 coding and a constant-time
 * comparison. The streaming hashes hold an OpenSSL context behind a pointer to State: the
 * constructor starts it, Update feeds it in order and one finishing call ends it. Failure to set
 * up a digest throws, whereas undecodable text and a failing random generator come back as a
 * Result error.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tidewell::base {
namespace {

// Fetched once: a per-call lookup costs several times the hash of a short key.
const EVP_MD* sha256Digest() {
  // Initialised once even under concurrent first calls and kept for the life of the process, so
  // callers do not free it. A failed fetch is remembered too: later calls throw again without
  // retrying.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw std::runtime_error("openssl: SHA256 unavailable");
  return md;
}

const EVP_MD* streamDigest(DigestKind kind) {
  // Both algorithms are fetched on the first call whichever kind is asked for, but a missing one
  // throws only when requested.
  static EVP_MD* blake = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  static EVP_MD* sha = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  EVP_MD* md = kind == DigestKind::Blake2b512 ? blake : sha;
  if (md == nullptr) throw std::runtime_error("openssl: digest unavailable");
  return md;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' is not in the alphabet and gives -1, which is how padding in a wrong place gets refused.
int base64Value(char c) {
  auto at = kBase64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex2(state_->ctx.get(), sha256Digest(), nullptr) != 1) {
    throw std::runtime_error("openssl: SHA256 init failed");
  }
}
Sha256::~Sha256() = default;
// Moving hands over the State, so a moved-from object has none and may only be destroyed or
// assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::string_view data) { EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()); }

// Ends the stream: OpenSSL allows no further update of the context without a new init, which this
// class does not offer.
std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), digest, &size);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

struct Digest::State {
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx{EVP_MD_CTX_new()};
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex2(state_->ctx.get(), streamDigest(kind), nullptr) != 1) {
    throw std::runtime_error("openssl: digest init failed");
  }
}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::Update(std::string_view data) { EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()); }

// Both kinds give 64 raw bytes; the buffer is OpenSSL's upper bound and size holds the true
// length.
std::string Digest::Finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string Digest::FinishHex() { return HexEncode(Finish()); }

std::string DigestOf(DigestKind kind, std::string_view data) {
  Digest digest(kind);
  digest.Update(data);
  return digest.Finish();
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, sha256Digest(), nullptr) != 1) {
    throw std::runtime_error("openssl: SHA256 failed");
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(sha256Digest(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &size) == nullptr) {
    throw std::runtime_error("openssl: HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(mac), size);
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kHex[b >> 4];
    out[2 * i + 1] = kHex[b & 0xF];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into 24 bits, missing ones counting as zero, and cuts them into four
    // 6-bit indexes. "M" (0x4D) gives 0x4D0000, indexes 19 and 16, then two '=': "TQ==".
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64Alphabet[n & 63] : '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  // Padding is required, so "TQ" is refused; empty or all-blank text passes and decodes to
  // nothing.
  if (text.size() % 4 != 0) return Fail("invalid base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool end = i + 4 == text.size();
    // Padding counts only in the final group, and a '=' in third place needs one in fourth. "TQ=="
    // has pad 2, leaving two characters to decode; "TR==" makes n 0x4D1000 and fails the check on
    // leftover bits.
    const int pad = end ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t n = 0;
    for (int j = 0; j < 4 - pad; ++j) {
      const int v = base64Value(text[i + j]);
      if (v < 0) return Fail("invalid base64");
      n |= static_cast<std::uint32_t>(v) << (18 - 6 * j);
    }
    // Bits below the last whole byte must be zero, so each text has one decoding.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return Fail("invalid base64");
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>(n >> 8);
    if (pad < 1) out += static_cast<char>(n);
  }
  return out;
}

std::string Base64URLEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact length without padding: 1, 2 and 3 bytes need 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // Leftover bytes are shifted as if zeros followed, and only characters that carry data are
  // written: "M" becomes "TQ" and "Ma" becomes "TWE".
  if (const std::size_t rest = bytes.size() - i; rest == 1) {
    const unsigned v = at(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // A length mismatch returns at once; only the contents are compared in constant time.
  if (a.size() != b.size()) return false;
  // Empty views may hold null pointers, so they are not passed on.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<void> CryptoRandom::Fill(std::span<unsigned char> out) {
  if (out.empty()) return {};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return Fail("read random bytes: generator failed");
  return {};
}

Result<std::string> RandomBytes(RandomSource& source, std::size_t n) {
  std::string out(n, '\0');
  // If the source fails, even part-way, the buffer is dropped and the caller gets just the error.
  auto filled = source.Fill(std::span(reinterpret_cast<unsigned char*>(out.data()), n));
  if (!filled) return std::unexpected(filled.error());
  return out;
}

}  // namespace tidewell::base
