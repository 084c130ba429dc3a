/*
 * Checks the hashing, encoding, comparison and random helpers against known vectors, hand-picked
 * edge inputs and a failing random source. Streaming hashers are fed in pieces and must agree with
 * the digest of the whole input. The tables run each row under a trace, so that a failure names
 * its input.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tidewell::base {
namespace {

TEST(CryptoTest, Sha256HexMatchesKnownVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  Sha256 stream;
  stream.Update("a");
  // An empty chunk in mid-stream must leave the digest as it was.
  stream.Update("");
  stream.Update("bc");
  EXPECT_EQ(stream.FinishHex(), Sha256Hex("abc"));
}

// RFC 4231 test cases 1 and 2.
TEST(CryptoTest, HmacSha256MatchesKnownVectors) {
  EXPECT_EQ(HexEncode(HmacSha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(HexEncode(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, Sha512StreamMatchesKnownVector) {
  Sha512 stream;
  stream.Update("a");
  stream.Update("");
  stream.Update("bc");
  EXPECT_EQ(stream.FinishHex(),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(CryptoTest, Base64URLEncodeUsesTheURLAlphabetWithoutPadding) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Lengths 0 to 6 cover each remainder modulo 3. The bytes FB FF split into the six-bit values
  // 62, 63 and 60, giving "-_8", so both URL-only characters appear. The zero bytes need an
  // explicit length, or the view would end before the first one.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "-_8"},
      {"\xFF\xFF\xFF", "____"},
      {"\xF8", "-A"},
      {std::string_view("\0\0\0", 3), "AAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(Base64URLEncode(c.in), c.out);
  }
  EXPECT_EQ(HexEncode(std::string_view("\x00\xAB\xFF", 3)), "00abff");
}

TEST(CryptoTest, Base64RoundTripsAndRefusesNonCanonicalText) {
  struct Case {
    std::string_view bytes, text;
  };
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xFB\xFF", "+/8="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.bytes));
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    auto decoded = Base64Decode(c.text);
    ASSERT_TRUE(decoded) << decoded.error().Message();
    EXPECT_EQ(*decoded, c.bytes);
  }
  EXPECT_EQ(Base64Decode(" Zm9v\r\n").value_or("?"), "foo");
  // "Zh==" is padded correctly but h is 33, binary 100001, and only its top two bits belong to the
  // byte; the non-zero rest makes the text non-canonical. White space is refused between
  // characters, though it is ignored at the ends.
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "-_8=", "Zm9v Zm9v", "=Zm9"}) {
    SCOPED_TRACE(bad);
    auto decoded = Base64Decode(bad);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().Message(), "invalid base64");
  }
}

TEST(CryptoTest, ConstantTimeEqualComparesContentAndLength) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // The last row differs only after a zero byte, where a C-string comparison would stop and report
  // equality.
  const Case cases[] = {
      {"", "", true},
      {"secret", "secret", true},
      {"secret", "secreT", false},
      {"secret", "secre", false},
      {"", "x", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.a) + " vs " + Quote(c.b));
    EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.equal);
  }
}

// Leaves the span untouched and returns a fixed error, to show that RandomBytes passes it on
// unchanged.
class FailingRandom final : public RandomSource {
 public:
  Result<void> Fill(std::span<unsigned char>) override { return Fail("read random bytes: unavailable"); }
};

TEST(CryptoTest, RandomBytesFillsTheLengthAndReportsFailures) {
  CryptoRandom random;
  const Result<std::string> a = RandomBytes(random, 32);
  const Result<std::string> b = RandomBytes(random, 32);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->size(), 32u);
  // Two independent 256-bit draws coincide with negligible probability.
  EXPECT_NE(*a, *b);

  FailingRandom failing;
  const Result<std::string> failed = RandomBytes(failing, 16);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "read random bytes: unavailable");
}

}  // namespace
}  // namespace tidewell::base
