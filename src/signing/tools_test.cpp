// The module's keys and signatures against the real tools: minisign and openssl.
#include <gtest/gtest.h>

#include <random>

#include "signing/digest.h"
#include "signing/ed25519.h"
#include "signing/key.h"
#include "signing/minisign.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tidewell::signing {
namespace {

namespace fs = std::filesystem;

// The same n and seed give the same bytes on every run, because the standard fixes the output of
// mt19937_64; the cast keeps the low 8 bits of each number.
std::string randomBytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Runs the command line tools on files in a temporary directory. GoogleTest builds a new fixture
// for each test, so the tests share no files through dir_.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing tool fails with this
    // hint rather than with a confusing command error.
    ASSERT_EQ(testing::RunShell("command -v minisign && command -v openssl"), 0)
        << "minisign or openssl missing: run scripts/setup";
  }

  // The result goes unquoted into shell commands, so names must have no spaces or shell
  // characters.
  [[nodiscard]] std::string path(std::string_view name) const { return (dir_.Path() / name).string(); }

  testing::TempDir dir_;
};

// Covers the direction from here to minisign, with the public key passed both ways: as a line
// after -P and as a file after -p.
TEST_F(ToolsTest, MinisignVerifiesOurSignatures) {
  base::CryptoRandom random;
  const SigningKey key = *GenerateKey(random);
  const std::string content = randomBytes(200000, 1);
  dir_.Write("app.tar.gz", content);
  const std::string comment = TrustedComment(1700000000, "app.tar.gz", "1.2.3");
  auto minisig = SignPrehashed(key, DigestOf(DigestKind::Blake2b512, content), comment);
  ASSERT_TRUE(minisig) << minisig.error().Message();
  dir_.Write("app.tar.gz.minisig", *minisig);
  dir_.Write("key.pub", MinisignPublicKeyFile(key.Public()));

  std::string out;
  EXPECT_EQ(
      testing::RunShell("minisign -Vm " + path("app.tar.gz") + " -P " + MinisignPublicKeyLine(key.Public()), &out), 0)
      << out;
  // minisign prints the trusted comment once it has verified it, so this also shows that the tabs
  // came through unchanged.
  EXPECT_NE(out.find("Trusted comment: " + comment), std::string::npos) << out;
  EXPECT_EQ(testing::RunShell("minisign -Vm " + path("app.tar.gz") + " -p " + path("key.pub"), &out), 0) << out;

  const SigningKey other = *GenerateKey(random);
  EXPECT_NE(
      testing::RunShell("minisign -Vm " + path("app.tar.gz") + " -P " + MinisignPublicKeyLine(other.Public()), &out),
      0);
  // Has to follow the successful runs, since it overwrites the signed file. The .minisig stays as
  // it was, so one added byte must make verification fail.
  dir_.Write("app.tar.gz", content + "x");
  EXPECT_NE(
      testing::RunShell("minisign -Vm " + path("app.tar.gz") + " -P " + MinisignPublicKeyLine(key.Public()), &out), 0);
}

// The opposite direction: minisign makes the key (-W: without a password) and the signatures, and
// this module loads and verifies them.
TEST_F(ToolsTest, MinisignKeysAndSignaturesWorkHere) {
  std::string out;
  ASSERT_EQ(testing::RunShell("minisign -G -W -p " + path("ci.pub") + " -s " + path("ci.key"), &out), 0) << out;
  auto key = LoadSecretKeyFile(path("ci.key"));
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(MinisignPublicKeyFile(key->Public()), testing::ReadFile(path("ci.pub")));

  const std::string content = randomBytes(70000, 2);
  dir_.Write("app.zip", content);
  // The shell's printf turns each \t into a real tab. RequireVersion splits at tabs only, so a
  // literal backslash and t would leave one long field that never matches.
  ASSERT_EQ(testing::RunShell("minisign -S -s " + path("ci.key") + " -m " + path("app.zip") +
                                  " -t \"$(printf 'timestamp:1\\tfile:app.zip\\tversion:2.0.0')\"",
                              &out),
            0)
      << out;
  // Without -x, minisign writes the signature beside the file, with .minisig added to its name.
  const std::string minisig = testing::ReadFile(path("app.zip.minisig"));
  const std::string digest = DigestOf(DigestKind::Blake2b512, content);
  auto verified = VerifyPrehashed(minisig, key->Public(), digest, RequireVersion("2.0.0"));
  ASSERT_TRUE(verified) << verified.error().Message();
  EXPECT_EQ(*verified, "timestamp:1\tfile:app.zip\tversion:2.0.0");

  auto wrongVersion = VerifyPrehashed(minisig, key->Public(), digest, RequireVersion("2.0.1"));
  ASSERT_FALSE(wrongVersion);
  EXPECT_EQ(wrongVersion.error().Message(), "trusted comment does not name version 2.0.1");
  // Passing no check leaves the signatures as the only possible reason for the failure.
  auto changed = VerifyPrehashed(minisig, key->Public(), DigestOf(DigestKind::Blake2b512, content + "x"), nullptr);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Message(), "minisign signature does not match the file");
  base::CryptoRandom random;
  auto otherKey = VerifyPrehashed(minisig, GenerateKey(random)->Public(), digest, nullptr);
  ASSERT_FALSE(otherKey);
  // Only the start is compared, because the ids in the rest of the message differ from run to run.
  EXPECT_TRUE(otherKey.error().Message().starts_with("minisign signature is by key ")) << otherKey.error().Message();

  // -l asks for the legacy form and -x gives it a file of its own. Key, content and digest are the
  // same as in the successful case, so only the signature form can cause the refusal.
  ASSERT_EQ(
      testing::RunShell(
          "minisign -S -l -s " + path("ci.key") + " -m " + path("app.zip") + " -x " + path("legacy.minisig"), &out),
      0)
      << out;
  auto legacy = VerifyPrehashed(testing::ReadFile(path("legacy.minisig")), key->Public(), digest, nullptr);
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().Message(), "legacy minisign signature: sign without -l (prehashed)");
}

TEST_F(ToolsTest, PasswordProtectedKeyLoadsOnceThePasswordIsRemoved) {
  std::string out;
  // minisign asks for a new password twice, hence two lines of input.
  ASSERT_EQ(testing::RunShell("printf 'pw\\npw\\n' | minisign -G -p " + path("pw.pub") + " -s " + path("pw.key"), &out),
            0)
      << out;
  auto encrypted = LoadSecretKeyFile(path("pw.key"));
  ASSERT_FALSE(encrypted);
  // The message has to name both the file and the command that removes the password; that command
  // is then run below.
  EXPECT_EQ(encrypted.error().Message(), "signing key " + path("pw.key") +
                                             ": encrypted minisign secret key: remove its password with "
                                             "`minisign -C -W -s <file>`");
  // Changes the key file in place and needs the current password once.
  ASSERT_EQ(testing::RunShell("printf 'pw\\n' | minisign -C -W -s " + path("pw.key"), &out), 0) << out;
  auto key = LoadSecretKeyFile(path("pw.key"));
  ASSERT_TRUE(key) << key.error().Message();
  // Removing the password must leave the key pair as it was, so the public key still equals the
  // file written when the pair was made.
  EXPECT_EQ(MinisignPublicKeyFile(key->Public()), testing::ReadFile(path("pw.pub")));
}

// Shows that minisign can read a secret key file written here: it signs with that file, and the
// signature verifies with the public key file from the same key.
TEST_F(ToolsTest, MinisignSignsWithOurKeyFile) {
  base::CryptoRandom random;
  const SigningKey key = *GenerateKey(random);
  ASSERT_TRUE(WriteSecretKeyFile(key, path("ours.key")));
  dir_.Write("ours.pub", MinisignPublicKeyFile(key.Public()));
  dir_.Write("f", "hello");
  std::string out;
  ASSERT_EQ(testing::RunShell("minisign -S -s " + path("ours.key") + " -m " + path("f"), &out), 0) << out;
  EXPECT_EQ(testing::RunShell("minisign -Vm " + path("f") + " -p " + path("ours.pub"), &out), 0) << out;
}

// SignFile's signature covers the file's bytes rather than a BLAKE2b-512 digest, so openssl can
// check it with -rawin, which passes the input as the message itself.
TEST_F(ToolsTest, OpenSSLVerifiesRawFileSignatures) {
  base::CryptoRandom random;
  const SigningKey key = *GenerateKey(random);
  const std::string content = randomBytes(1 << 20, 3);
  dir_.Write("app.exe", content);
  auto signature = SignFile(key.SeedBytes(), path("app.exe"));
  ASSERT_TRUE(signature) << signature.error().Message();
  dir_.Write("app.sig", *signature);
  dir_.Write("pub.pem", PublicKeyPEM(key.Public()));
  const std::string verify = "openssl pkeyutl -verify -rawin -pubin -inkey " + path("pub.pem") + " -in " +
                             path("app.exe") + " -sigfile " + path("app.sig");
  std::string out;
  EXPECT_EQ(testing::RunShell(verify, &out), 0) << out;
  // Drops the first byte under the same file name, so the same command now has to fail.
  dir_.Write("app.exe", content.substr(1));
  EXPECT_NE(testing::RunShell(verify, &out), 0) << out;
}

}  // namespace
}  // namespace tidewell::signing
