/*
 * Checks the stream digests and Blake2b256 against fixed hex vectors, and checks that feeding a
 * stream digest in pieces gives the one-shot result. Longer inputs come from counting, so no data
 * files are needed.
 */
#include "signing/digest.h"

#include <gtest/gtest.h>

#include "base/crypto.h"

namespace tidewell::signing {
namespace {

std::string counting(std::size_t n) {
  std::string s(n, '\0');
  // The pattern repeats after 256 bytes: byte 255 is 0xff and byte 256 is 0 again.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

TEST(DigestTest, StreamedDigestsMatchKnownVectors) {
  EXPECT_EQ(base::HexEncode(DigestOf(DigestKind::Blake2b512, "abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_EQ(base::HexEncode(DigestOf(DigestKind::Sha512, "abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  for (DigestKind kind : {DigestKind::Blake2b512, DigestKind::Sha512}) {
    const std::string data = counting(100000);
    Digest stream(kind);
    // 777 is no multiple of 128, so pieces end inside hash blocks; the 129th and last piece holds
    // the remaining 544 bytes.
    for (std::size_t at = 0; at < data.size(); at += 777) stream.Update(std::string_view(data).substr(at, 777));
    EXPECT_EQ(stream.Finish(), DigestOf(kind, data));
  }
}

TEST(DigestTest, Blake2b256MatchesReferenceAroundBlockEdges) {
  struct Case {
    std::size_t size;
    std::string_view hex;
  };
  // Size 0 compresses one zero block, 128 one full final block, 129 a full block and a 1-byte
  // tail, and 300 two blocks and a 44-byte tail.
  const Case cases[] = {
      {0, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
      {128, "c3582f71ebb2be66fa5dd750f80baae97554f3b015663c8be377cfcb2488c1d1"},
      {129, "f7f3c46ba2564ff4c4c162da1f5b605f9f1c4aa6a20652a9f9a337c1a2f5b9c9"},
      {300, "3a486e3fe3ee414853000269ac020030aeef748cb05cd62ba85939ec298ef25c"},
  };
  EXPECT_EQ(base::HexEncode(Blake2b256("abc")), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(base::HexEncode(Blake2b256(counting(c.size))), c.hex);
  }
}

}  // namespace
}  // namespace tidewell::signing
