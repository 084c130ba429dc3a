/*
 * Exercises key parsing, file writing and the public key encodings, largely by breaking a valid
 * key one way at a time. fixedKey supplies a repeatable key, and editedSecretKey decodes its file
 * text, lets a small function change the bytes and encodes them again. The checksum is not
 * recomputed after an edit, which decides what error a change leads to. The file test works in a
 * testing::TempDir, where counting the entries also shows whether a temporary file stayed behind.
 */
#include "signing/key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "signing/digest.h"
#include "support/counting_random.h"
#include "support/temp_dir.h"

namespace tidewell::signing {
namespace {

using testing::CountingRandom;

class FailingRandom final : public base::RandomSource {
 public:
  base::Result<void> Fill(std::span<unsigned char>) override { return base::Fail("no entropy"); }
};

// The source is built anew with the same argument on each call, so two calls give the same key.
SigningKey fixedKey() {
  CountingRandom random(1);
  return *GenerateKey(random);
}

// The decoded key line of a secret key file, changed by edit, as file text again.
std::string editedSecretKey(const SigningKey& key, void (*edit)(std::string&)) {
  const std::string text = SecretKeyFileText(key);
  const auto start = text.find('\n') + 1;
  std::string raw = *base::Base64Decode(text.substr(start));
  // edit is a plain function pointer, so only lambdas without captures can be passed.
  edit(raw);
  return text.substr(0, start) + base::Base64Encode(raw) + "\n";
}

TEST(KeyTest, SecretKeyFileRoundTrips) {
  const SigningKey key = fixedKey();
  const std::string text = SecretKeyFileText(key);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign secret key " + KeyIDHex(key.Public().id)));
  auto parsed = ParseSecretKey(text);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(parsed->Public(), key.Public());
  EXPECT_EQ(parsed->SeedBytes(), key.SeedBytes());
  EXPECT_EQ(*PublicFromSeed(key.SeedBytes()), key.Public().key);
}

TEST(KeyTest, SecretKeyFileDefectsHaveTheirOwnMessages) {
  const SigningKey key = fixedKey();
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // The edits use the decoded layout: key derivation at 2, checksum algorithm at 4, seed at 62,
  // public half at 94, checksum at 126. The first three cases are refused before the checksum is
  // compared; byte 70 lies in the seed, which the checksum covers.
  const Case cases[] = {
      {"encrypted", editedSecretKey(key, [](std::string& raw) { raw.replace(2, 2, "Sc"); }),
       "encrypted minisign secret key: remove its password with `minisign -C -W -s <file>`"},
      {"unknown kdf", editedSecretKey(key, [](std::string& raw) { raw.replace(2, 2, "Xx"); }),
       "unsupported minisign secret key algorithm"},
      {"unknown checksum", editedSecretKey(key, [](std::string& raw) { raw.replace(4, 2, "B3"); }),
       "unsupported minisign secret key algorithm"},
      {"seed changed", editedSecretKey(key, [](std::string& raw) { raw[70] ^= 1; }),
       "minisign secret key checksum mismatch"},
      {"public half changed, no checksum",
       editedSecretKey(key,
                       [](std::string& raw) {
                         // Byte 100 is byte 6 of the public half. The checksum covers it too, so
                         // the sum is zeroed to skip that comparison and reach the check of the
                         // public half against the seed.
                         raw[100] ^= 1;
                         raw.replace(126, 32, std::string(32, '\0'));
                       }),
       "minisign secret key: public half does not match the seed"},
      {"truncated", editedSecretKey(key, [](std::string& raw) { raw.pop_back(); }), "invalid minisign secret key"},
      {"comment only", "untrusted comment: x\n", "invalid minisign secret key"},
      {"empty", "", "invalid secret key: expected a minisign secret key or the base64 of a 32-byte Ed25519 seed"},
      {"short seed", base::Base64Encode(std::string(31, 'a')),
       "invalid secret key: expected a minisign secret key or the base64 of a 32-byte Ed25519 seed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseSecretKey(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Message(), c.error);
  }
  // minisign 0.11's `-G -W` leaves the checksum zero; the seed check still holds.
  auto zeroed =
      ParseSecretKey(editedSecretKey(key, [](std::string& raw) { raw.replace(126, 32, std::string(32, '\0')); }));
  ASSERT_TRUE(zeroed) << zeroed.error().Message();
  EXPECT_EQ(zeroed->Public(), key.Public());
}

TEST(KeyTest, SeedFileDerivesTheKeyIDFromThePublicKey) {
  const SigningKey key = fixedKey();
  const std::string seed(reinterpret_cast<const char*>(key.SeedBytes().data()), 32);
  auto parsed = ParseSecretKey(base::Base64Encode(seed) + "\n");
  ASSERT_TRUE(parsed) << parsed.error().Message();
  // The random id of fixedKey is not part of a bare seed, so only the public key is compared with
  // the original, and the id with the hash.
  EXPECT_EQ(parsed->Public().key, key.Public().key);
  const std::string hash =
      DigestOf(DigestKind::Blake2b512, std::string(reinterpret_cast<const char*>(key.Public().key.data()), 32));
  EXPECT_EQ(std::memcmp(parsed->Public().id.data(), hash.data(), 8), 0);
}

TEST(KeyTest, WriteSecretKeyFileIsPrivateAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const SigningKey key = fixedKey();
  const auto path = dir.Path() / "signing.key";
  ASSERT_TRUE(WriteSecretKeyFile(key, path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = LoadSecretKeyFile(path);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->Public(), key.Public());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  // A different key, so the load below would reveal a replaced file.
  CountingRandom other(50);
  auto replaced = WriteSecretKeyFile(*GenerateKey(other), path);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().Message(), "write signing key " + path.string() + ": link: file exists");
  EXPECT_EQ(LoadSecretKeyFile(path)->Public(), key.Public());
  // The temporary file is removed after a failed link as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  // The temporary file belongs in the same missing directory, so creating it fails before link is
  // tried.
  auto nowhere = WriteSecretKeyFile(key, dir.Path() / "missing" / "signing.key");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().Message(), "write signing key " + (dir.Path() / "missing" / "signing.key").string() +
                                           ": create: no such file or directory");

  // "AAAA" decodes to 3 bytes, not the 158 required.
  dir.Write("bad.key", "untrusted comment: x\nAAAA\n");
  auto bad = LoadSecretKeyFile(dir.Path() / "bad.key");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "signing key " + (dir.Path() / "bad.key").string() + ": invalid minisign secret key");
}

TEST(KeyTest, GenerateKeyUsesTheRandomSource) {
  CountingRandom a(1), b(1), c(2);
  EXPECT_EQ(GenerateKey(a)->Public(), GenerateKey(b)->Public());
  // a and b have already been drawn from, so a fresh source is needed to compare start 1 with
  // start 2.
  CountingRandom again(1);
  EXPECT_NE(GenerateKey(again)->Public(), GenerateKey(c)->Public());
  FailingRandom failing;
  auto failed = GenerateKey(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no entropy");
}

TEST(KeyTest, PublicKeyEncodings) {
  PublicKey key;
  // The id is stored as C4, C3 and so on down to BD; printing from the last byte gives
  // BDBEBFC0C1C2C3C4.
  for (std::size_t i = 0; i < 8; ++i) key.id[i] = static_cast<std::uint8_t>(0xC4 - i);
  for (std::size_t i = 0; i < 32; ++i) key.key[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(KeyIDHex(key.id), "BDBEBFC0C1C2C3C4");
  EXPECT_EQ(KeyIDHex({0xB3, 0xEF, 0x31, 0x31, 0xE7, 0xF7, 0xA9, 0x06}), "6A9F7E73131EFB3");
  EXPECT_EQ(KeyIDHex({}), "0");

  const std::string line = MinisignPublicKeyLine(key);
  EXPECT_TRUE(line.starts_with("RW"));
  std::string raw("Ed");
  raw.append(reinterpret_cast<const char*>(key.id.data()), 8);
  raw.append(reinterpret_cast<const char*>(key.key.data()), 32);
  EXPECT_EQ(*base::Base64Decode(line), raw);

  const std::string file = MinisignPublicKeyFile(key);
  EXPECT_EQ(file, "untrusted comment: minisign public key BDBEBFC0C1C2C3C4\n" + line + "\n");
  EXPECT_EQ(*base::Base64Decode(TauriPublicKey(key)), file);
  EXPECT_EQ(SparklePublicKey(key), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  // The 12-byte prefix is a multiple of 3 long, so it encodes to 16 characters of its own
  // (MCowBQYDK2VwAyEA) and the key's base64 follows unchanged from the Sparkle form.
  EXPECT_EQ(PublicKeyPEM(key),
            "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
            "-----END PUBLIC KEY-----\n");

  for (const std::string& text : {line, file, line + "\r\n"}) {
    auto parsed = ParsePublicKey(text);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    EXPECT_EQ(*parsed, key);
  }
  // In turn: no line at all; two bytes that are the right "Ed" but not 42 long; nothing left once
  // the comment is dropped; three bytes with neither the size nor the prefix.
  for (std::string_view bad : {"", "RWQ=", "untrusted comment: x\n", "AAAA"}) {
    auto parsed = ParsePublicKey(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Message(), "invalid minisign public key");
  }
}

}  // namespace
}  // namespace tidewell::signing
