/*
 * Checks the two streaming signers against the in-memory OpenSSL functions, which serve as the
 * reference. Messages and seeds come from generators with fixed starting values, so a failing
 * input recurs on the next run. StreamSigner output is compared byte for byte with SignMessage,
 * while OnePassSigner output can only be judged by VerifyMessage, since its nonce is fresh for
 * each signer. StringReader and openerOf hand out the message in pieces and count how often it is
 * opened, which pins down the number of passes.
 */
#include "signing/ed25519.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "base/crypto.h"
#include "support/temp_dir.h"

namespace tidewell::signing {
namespace {

// Reads a string in chunks of a fixed odd size, so pass boundaries fall mid-block.
class StringReader final : public base::Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    // Returns 0 once the string is used up, which ends the stream. 1001 is 7 * 128 + 105, so reads
    // do not line up with SHA-512's 128-byte blocks.
    const std::size_t n = std::min({buffer.size(), data_.size(), std::size_t{1001}});
    std::memcpy(buffer.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

MessageOpener openerOf(std::string_view data, int* opened = nullptr) {
  // The lambda holds only a view and a pointer, so the string and the counter must outlive the
  // opener. A call builds a new reader at the first byte, which is what lets a second pass see the
  // whole message again.
  return [data, opened]() -> base::Result<std::unique_ptr<base::Reader>> {
    if (opened != nullptr) ++*opened;
    return std::make_unique<StringReader>(data);
  };
}

Seed randomSeed(std::mt19937_64& rng) {
  Seed seed;
  for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
  return seed;
}

TEST(Ed25519Test, StreamSignatureIsOpenSSLsForManyKeysAndSizes) {
  std::mt19937_64 rng(20251221);
  // SHA-512 works in 128-byte blocks, and the challenge hash puts 64 bytes (the nonce's point and
  // the public key) ahead of the message. A 64-byte message therefore ends exactly on a block
  // boundary there, with 63 and 65 on either side; 0 covers a reader that ends at once.
  for (std::size_t size : {0, 1, 63, 64, 65, 127, 128, 129, 1000, 100000}) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::to_string(size) + " bytes, round " + std::to_string(round));
      const Seed seed = randomSeed(rng);
      std::string message(size, '\0');
      for (char& c : message) c = static_cast<char>(rng());
      auto pub = PublicFromSeed(seed);
      ASSERT_TRUE(pub);
      auto expected = SignMessage(seed, message);
      ASSERT_TRUE(expected);
      int opened = 0;
      auto streamed = SignStream(seed, openerOf(message, &opened));
      ASSERT_TRUE(streamed) << streamed.error().Message();
      EXPECT_EQ(base::HexEncode(*streamed), base::HexEncode(*expected));
      EXPECT_EQ(opened, 2);
      EXPECT_TRUE(VerifyMessage(*pub, message, *streamed));
    }
  }
}

TEST(Ed25519Test, FirstPassFromUpdateNeedsOneMoreRead) {
  std::mt19937_64 rng(11);
  const Seed seed = randomSeed(rng);
  std::string message(70001, '\0');
  for (char& c : message) c = static_cast<char>(rng());
  StreamSigner signer(seed);
  // substr clamps the last piece: 70001 is 17 * 4093 + 420, so the 18th call passes 420 bytes.
  for (std::size_t at = 0; at < message.size(); at += 4093) signer.Update(std::string_view(message).substr(at, 4093));
  int opened = 0;
  auto signature = signer.Finish(openerOf(message, &opened));
  ASSERT_TRUE(signature) << signature.error().Message();
  // Update already supplied the nonce hash, leaving only the challenge pass to open the message.
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(*signature, *SignMessage(seed, message));
}

TEST(Ed25519Test, OnePassSignaturesVerifyAndNeverRepeat) {
  std::mt19937_64 rng(11);
  base::CryptoRandom random;
  for (const std::size_t size : {0, 1, 63, 64, 65, 1000, 100000}) {
    SCOPED_TRACE(size);
    const Seed seed = randomSeed(rng);
    std::string message(size, '\0');
    for (auto& c : message) c = static_cast<char>(rng());
    auto key = PublicFromSeed(seed);
    ASSERT_TRUE(key);
    std::string signatures[2];
    for (auto& signature : signatures) {
      auto signer = OnePassSigner::Start(seed, random);
      ASSERT_TRUE(signer) << signer.error().Message();
      for (std::size_t at = 0; at < message.size(); at += 1001)
        signer->Update(std::string_view(message).substr(at, 1001));
      signature = signer->Finish();
      EXPECT_TRUE(VerifyMessage(*key, message, signature));
    }
    EXPECT_NE(signatures[0], signatures[1]);
    // An empty message has no byte to flip. For size 1 the index is 0; signatures[0] verified
    // above, so only the changed bit can make it fail.
    if (size > 0) {
      message[size / 2] ^= 1;
      EXPECT_FALSE(VerifyMessage(*key, message, signatures[0]));
    }
  }
}

TEST(Ed25519Test, OnePassSignerReportsAFailingRandomSource) {
  struct failing final : base::RandomSource {
    base::Result<void> Fill(std::span<unsigned char>) override { return base::Fail("no entropy"); }
  } random;
  auto signer = OnePassSigner::Start(Seed{}, random);
  ASSERT_FALSE(signer);
  EXPECT_EQ(signer.error().Message(), "draw an Ed25519 nonce: no entropy");
}

TEST(Ed25519Test, MatchesRFC8032TestVector) {
  // RFC 8032 section 7.1, TEST 2: the one-byte message 0x72.
  const std::string seedBytes =
      "\x4c\xcd\x08\x9b\x28\xff\x96\xda\x9d\xb6\xc3\x46\xec\x11\x4e\x0f"
      "\x5b\x8a\x31\x9f\x35\xab\xa6\x24\xda\x8c\xf6\xed\x4f\xb8\xa6\xfb";
  Seed seed;
  std::copy(seedBytes.begin(), seedBytes.end(), seed.begin());
  const PublicBytes pub = *PublicFromSeed(seed);
  EXPECT_EQ(base::HexEncode(std::string(pub.begin(), pub.end())),
            "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  auto signature = SignStream(seed, openerOf("\x72"));
  ASSERT_TRUE(signature);
  EXPECT_EQ(base::HexEncode(*signature),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
}

TEST(Ed25519Test, VerifyRefusesChangedMessageSignatureOrKey) {
  std::mt19937_64 rng(7);
  const Seed seed = randomSeed(rng);
  const PublicBytes pub = *PublicFromSeed(seed);
  const std::string signature = *SignMessage(seed, "payload");
  ASSERT_TRUE(VerifyMessage(pub, "payload", signature));
  EXPECT_FALSE(VerifyMessage(pub, "payloaD", signature));
  std::string flipped = signature;
  // Bytes 0 to 31 of a signature are the encoded point and 32 to 63 the scalar, so this alters the
  // scalar and leaves the point alone.
  flipped[40] ^= 1;
  EXPECT_FALSE(VerifyMessage(pub, "payload", flipped));
  EXPECT_FALSE(VerifyMessage(pub, "payload", signature.substr(0, 63)));
  EXPECT_FALSE(VerifyMessage(*PublicFromSeed(randomSeed(rng)), "payload", signature));
}

TEST(Ed25519Test, SignFileReadsTheFileAndReportsOpenAndReadErrors) {
  testing::TempDir dir;
  std::mt19937_64 rng(9);
  const Seed seed = randomSeed(rng);
  std::string content(300000, 'x');
  for (char& c : content) c = static_cast<char>(rng());
  auto signature = SignFile(seed, dir.Write("artifact.bin", content));
  ASSERT_TRUE(signature) << signature.error().Message();
  EXPECT_EQ(*signature, *SignMessage(seed, content));

  auto missing = SignFile(seed, dir.Path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (dir.Path() / "missing").string() + ": no such file or directory");
  // A directory can be opened for reading and fails only at the first read, so this reaches the
  // read error, where the missing file stopped at open.
  auto directory = SignFile(seed, dir.Path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Message(), "read " + dir.Path().string() + ": is a directory");

  auto refused =
      SignStream(seed, []() -> base::Result<std::unique_ptr<base::Reader>> { return base::Fail("source gone"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "source gone");
}

}  // namespace
}  // namespace tidewell::signing
