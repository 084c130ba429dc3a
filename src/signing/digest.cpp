/*
 * Computes BLAKE2b with a 32-byte output in one call. Blake2b256 sets up eight state words, feeds
 * all but the tail of the input through compress, then pads the tail with zeros and compresses it
 * with the last flag set. compress runs mix over a 16-word work area and folds the result back
 * into the state, so blocks must go in input order.
 */
#include "signing/digest.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tidewell::signing {
namespace {

constexpr std::array<std::uint64_t, 8> kBlakeIV = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

void mix(std::uint64_t* v, int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
  v[a] += v[b] + x;
  v[d] = std::rotr(v[d] ^ v[a], 32);
  v[c] += v[d];
  v[b] = std::rotr(v[b] ^ v[c], 24);
  v[a] += v[b] + y;
  v[d] = std::rotr(v[d] ^ v[a], 16);
  v[c] += v[d];
  v[b] = std::rotr(v[b] ^ v[c], 63);
}

// RFC 7693's compression of one 128-byte block; counted is the byte count so far.
void compress(std::array<std::uint64_t, 8>& h, const unsigned char* block, std::uint64_t counted, bool last) {
  std::uint64_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = 0;
    // Reads little-endian on any host: bytes 01 02 and six zeros give 0x0201.
    for (int j = 7; j >= 0; --j) m[i] = (m[i] << 8) | block[8 * i + j];
  }
  std::uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kBlakeIV[i];
  }
  v[12] ^= counted;
  // Inverting this word sets the final block apart from a full block in mid-stream.
  if (last) v[14] = ~v[14];
  for (const auto& s : kSigma) {
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

std::string Blake2b256(std::string_view data) {
  constexpr std::size_t kOut = 32;
  std::array<std::uint64_t, 8> h = kBlakeIV;
  // Mixes in the parameters: output length 32, no key, fanout and depth 1, so the word XORed in is
  // 0x01010020.
  h[0] ^= 0x01010000 ^ kOut;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t rest = data.size();
  std::uint64_t counted = 0;
  // Strictly greater, so an input of exactly 128 bytes skips the loop and is compressed once, as
  // the last block.
  while (rest > 128) {
    counted += 128;
    compress(h, bytes, counted, false);
    bytes += 128;
    rest -= 128;
  }
  unsigned char last[128] = {};
  // Empty input may have a null data pointer, so the copy is skipped; one zero block with count 0
  // is still compressed.
  if (rest > 0) std::memcpy(last, bytes, rest);
  compress(h, last, counted + rest, true);
  std::string out(kOut, '\0');
  for (std::size_t i = 0; i < kOut; ++i) out[i] = static_cast<char>(h[i / 8] >> (8 * (i % 8)));
  return out;
}

}  // namespace tidewell::signing
