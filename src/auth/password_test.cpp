/*
 * Tests password hashing, password comparison and the order of roles with tables of edge cases.
 * The hashing tests check the refusals and the cost written into the hash; the comparison tests
 * hash two passwords once, then try near misses of each against those hashes.
 */
#include "auth/password.h"

#include <gtest/gtest.h>

#include "auth/roles.h"

namespace tidewell::auth {
namespace {

// The lowest cost bcrypt takes; one test leaves it out to see the production default.
constexpr int kTestCost = 4;

TEST(HashPassword, RefusesBlankAndOverlongPasswords) {
  const struct {
    // Held as std::string so that "a\0b" keeps its 3 bytes. The row ending in "é" has 72
    // characters but 71 + 2 = 73 bytes.
    std::string password;
    const char* error;  // nullptr: hashes
  } cases[] = {
      {"", "password is required"},
      {" \t\n", "password is required"},
      {std::string(72, 'p'), nullptr},
      {std::string(73, 'p'), "password must be 72 bytes or fewer"},
      {std::string(71, 'p') + "é", "password must be 72 bytes or fewer"},  // bytes, not characters
      {std::string("a\0b", 3), "hash password: password contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password.size());
    auto hash = HashPassword(c.password, kTestCost);
    if (c.error == nullptr) {
      ASSERT_TRUE(hash) << hash.error().Message();
      // A match at position 0 means the hash starts with this prefix; bcrypt writes the cost as
      // two digits.
      EXPECT_EQ(hash->rfind("$2b$04$", 0), 0u) << *hash;
    } else {
      ASSERT_FALSE(hash);
      EXPECT_EQ(hash.error().Message(), c.error);
    }
  }
}

TEST(HashPassword, ProductionCostIsTwelve) {
  auto hash = HashPassword("correct horse");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->rfind("$2b$12$", 0), 0u) << *hash;
  // 7 bytes of prefix, 22 of salt and 31 of digest.
  EXPECT_EQ(hash->size(), 60u);
}

TEST(ComparePassword, MatchesOnlyTheExactPassword) {
  const std::string full(72, 'k');
  auto longHash = HashPassword(full, kTestCost);
  auto spacedHash = HashPassword(" pw ", kTestCost);
  ASSERT_TRUE(longHash && spacedHash);
  const struct {
    const char* name;
    std::string hash;
    // The NUL row is " pw " followed by a NUL and "x": a C string would end at the NUL and match
    // spacedHash, so only the check for NUL bytes refuses it.
    std::string password;
    bool matches;
  } cases[] = {
      {"72 bytes", *longHash, full, true},
      // bcrypt ignores byte 73 on: accepting this would let any suffix sign in.
      {"73 bytes sharing the first 72", *longHash, full + "x", false},
      {"71 bytes", *longHash, full.substr(1), false},
      {"spaces kept", *spacedHash, " pw ", true},
      {"spaces dropped", *spacedHash, "pw", false},
      {"NUL byte", *spacedHash, std::string(" pw \0x", 6), false},
      {"malformed hash", "$2b$04$short", " pw ", false},
      {"not bcrypt", "plain", "plain", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComparePassword(c.hash, c.password).has_value(), c.matches);
  }
  auto empty = ComparePassword("", "x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "password hash is required");
}

// A role allows itself and those below it. Unknown names are refused on either side, even for an
// admin, and spelling must be exact.
TEST(RoleAllowed, FollowsTheRoleOrder) {
  const struct {
    const char* actual;
    const char* required;
    bool allowed;
  } cases[] = {
      {"admin", "admin", true},   {"admin", "viewer", true},   {"editor", "admin", false},  {"editor", "editor", true},
      {"editor", "viewer", true}, {"viewer", "editor", false}, {"admin", "owner", false},   {"admin", "", false},
      {"Admin", "viewer", false}, {"", "viewer", false},       {"admin ", "viewer", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.actual) + " for " + c.required);
    EXPECT_EQ(RoleAllowed(db::UserRole{c.actual}, db::UserRole{c.required}), c.allowed);
  }
}

}  // namespace
}  // namespace tidewell::auth
