/*
 * Tests signing and verification against each other in memory, without files or outside tools.
 * Most texts come from SignPrehashed with a generated key; the failure cases then change one part
 * of a good text, key or digest and compare the exact error message. RequireVersion is also run
 * alone on handwritten comments.
 */
#include "signing/minisign.h"

#include <gtest/gtest.h>

#include "signing/digest.h"
#include "support/counting_random.h"

namespace tidewell::signing {
namespace {

using testing::CountingRandom;

// The tests need starts 1 and 2 to give different key ids; with equal ids the "other key id" case
// would pass the id check and fail later with another message.
SigningKey keyFrom(std::uint8_t start) {
  CountingRandom random(start);
  return *GenerateKey(random);
}

// The .minisig text with line i (0-based) replaced.
std::string withLine(const std::string& minisig, std::size_t i, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Needs a text that ends in a line break, as SignPrehashed writes it: otherwise end would be
  // npos, and end + 1 would wrap to 0 and start the walk again.
  while (at < minisig.size()) {
    const auto end = minisig.find('\n', at);
    lines.push_back(minisig.substr(at, end - at));
    at = end + 1;
  }
  lines[i] = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(MinisignTest, TrustedCommentKeepsItsFieldsApart) {
  EXPECT_EQ(TrustedComment(1700000000, "app.dmg", "1.2.3"), "timestamp:1700000000\tfile:app.dmg\tversion:1.2.3");
  // Each of tab, line feed and carriage return becomes one space, so the only tabs left are the
  // two that separate the fields.
  EXPECT_EQ(TrustedComment(0, "a\tb\nc", "1\r2"), "timestamp:0\tfile:a b c\tversion:1 2");
}

TEST(MinisignTest, SignedTextVerifiesAndReturnsTheComment) {
  const SigningKey key = keyFrom(1);
  const std::string digest = DigestOf(DigestKind::Blake2b512, "the file");
  const std::string comment = TrustedComment(1700000000, "app.dmg", "1.2.3");
  auto minisig = SignPrehashed(key, digest, comment);
  ASSERT_TRUE(minisig) << minisig.error().Message();
  // "RU" is how base64 begins for "ED": the bytes 0x45 0x44 start with the six-bit groups 17 (R)
  // and 20 (U).
  EXPECT_TRUE(minisig->starts_with("untrusted comment: signature from tidewell secret key\nRU"));
  EXPECT_NE(minisig->find("\ntrusted comment: " + comment + "\n"), std::string::npos);

  auto verified = VerifyPrehashed(*minisig, key.Public(), digest, RequireVersion("1.2.3"));
  ASSERT_TRUE(verified) << verified.error().Message();
  EXPECT_EQ(*verified, comment);
  // nullptr makes an empty CommentCheck, which VerifyPrehashed skips; the signatures are still
  // verified.
  EXPECT_TRUE(VerifyPrehashed(*minisig, key.Public(), digest, nullptr));
}

TEST(MinisignTest, VerificationFailuresSayWhatIsWrong) {
  const SigningKey key = keyFrom(1);
  const SigningKey other = keyFrom(2);
  const std::string digest = DigestOf(DigestKind::Blake2b512, "the file");
  const std::string minisig = *SignPrehashed(key, digest, TrustedComment(1, "f", "1.2.3"));
  // Signs the same digest and comment as minisig, so the key is the only difference between the
  // two.
  const std::string otherKeysSig = *SignPrehashed(other, digest, TrustedComment(1, "f", "1.2.3"));

  // The signature line decoded, with the legacy and an unknown algorithm.
  const auto lineStart = minisig.find('\n') + 1;
  std::string legacy = *base::Base64Decode(minisig.substr(lineStart, minisig.find('\n', lineStart) - lineStart));
  // Turns "ED" into "Ed". The rest of the 74 bytes is untouched, so the size check passes and the
  // algorithm test decides.
  legacy[1] = 'd';
  std::string unknown = legacy;
  // Starts from the legacy copy, which makes the algorithm "Xd", neither of the two known values.
  unknown[0] = 'X';

  // A key with the same id but other key bytes: the signature itself fails.
  PublicKey sameID = other.Public();
  // Gets past the key id comparison, so that VerifyMessage has to refuse the key bytes.
  sameID.id = key.Public().id;

  struct Case {
    std::string name;
    std::string minisig;
    PublicKey key;
    std::string digest;
    std::string error;
  };
  // The changed comment names version 9.9.9, which RequireVersion would refuse too; the expected
  // message shows that the comment's signature is checked first. For "three lines", rfind starts
  // before the final line break, finds the one that ends the third line, and the + 1 keeps it.
  const Case cases[] = {
      {"changed file", minisig, key.Public(), DigestOf(DigestKind::Blake2b512, "the filE"),
       "minisign signature does not match the file"},
      {"other key bytes", minisig, sameID, digest, "minisign signature does not match the file"},
      {"other key id", otherKeysSig, key.Public(), digest,
       "minisign signature is by key " + KeyIDHex(other.Public().id) + ", not " + KeyIDHex(key.Public().id)},
      {"changed comment", withLine(minisig, 2, "trusted comment: timestamp:1\tfile:f\tversion:9.9.9"), key.Public(),
       digest, "minisign trusted comment signature does not verify"},
      {"legacy", withLine(minisig, 1, base::Base64Encode(legacy)), key.Public(), digest,
       "legacy minisign signature: sign without -l (prehashed)"},
      {"unknown algorithm", withLine(minisig, 1, base::Base64Encode(unknown)), key.Public(), digest,
       "unsupported minisign signature algorithm"},
      {"three lines", minisig.substr(0, minisig.rfind('\n', minisig.size() - 2) + 1), key.Public(), digest,
       "malformed minisign signature"},
      {"no trusted comment prefix", withLine(minisig, 2, "comment: x"), key.Public(), digest,
       "malformed minisign signature"},
      {"bad base64", withLine(minisig, 3, "!!!!"), key.Public(), digest, "malformed minisign signature"},
      {"empty", "", key.Public(), digest, "malformed minisign signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The signed comment does name 1.2.3, so in the cases that keep it the version check cannot be
    // the cause of the failure.
    auto verified = VerifyPrehashed(c.minisig, c.key, c.digest, RequireVersion("1.2.3"));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().Message(), c.error);
  }
}

// The refused comments are near misses: a longer version, the wanted text inside the file field,
// and a space where a tab should separate the fields.
TEST(MinisignTest, RequireVersionMatchesOneWholeField) {
  struct Case {
    std::string_view comment;
    bool ok;
  };
  const Case cases[] = {
      {"timestamp:1\tfile:f\tversion:1.2.3", true},
      {"version:1.2.3", true},
      {"version:1.2.3\tfile:f", true},
      {"timestamp:1\tfile:f\tversion:1.2.30", false},
      {"timestamp:1\tfile:version:1.2.3", false},
      {"timestamp:1 version:1.2.3", false},
      {"", false},
  };
  // One check serves all the cases: it shortens only its own copy of the view, so a call leaves
  // nothing behind for the next.
  const CommentCheck check = RequireVersion("1.2.3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    auto checked = check(c.comment);
    EXPECT_EQ(checked.has_value(), c.ok);
    if (!checked) {
      EXPECT_EQ(checked.error().Message(), "trusted comment does not name version 1.2.3");
    }
  }
}

TEST(MinisignTest, SignPrehashedRefusesBadInput) {
  const SigningKey key = keyFrom(1);
  auto shortDigest = SignPrehashed(key, "abc", "c");
  ASSERT_FALSE(shortDigest);
  EXPECT_EQ(shortDigest.error().Message(), "minisign: digest must be 64 bytes");
  // Any 64 bytes pass as a digest, so this call gets as far as the comment check.
  auto twoLines = SignPrehashed(key, std::string(64, 'd'), "a\nb");
  ASSERT_FALSE(twoLines);
  EXPECT_EQ(twoLines.error().Message(), "minisign: trusted comment must be one line");
}

}  // namespace
}  // namespace tidewell::signing
