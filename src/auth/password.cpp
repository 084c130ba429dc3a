/*
 * Hashes and checks passwords through libxcrypt, with the costly crypt call handed to the hashing
 * threads while the caller waits. Both entry points refuse what bcrypt would cut short before they
 * hash, then share one helper whose empty result each turns into its own error.
 */
#include "auth/password.h"

#include <crypt.h>

#include <memory>

#include "auth/hash_workers.h"
#include "base/crypto.h"
#include "base/text.h"

namespace tidewell::auth {
namespace {

const base::Error errMismatch("password does not match");

// crypt_rn of phrase with setting; "" when libxcrypt refuses (it then returns
// NULL or a failure token starting with '*').
std::string cryptWith(const std::string& phrase, const std::string& setting) {
  // Capturing by reference works because RunHashWork returns only after the lambda has run.
  return RunHashWork([&]() -> std::string {
    // crypt_data takes tens of kilobytes, hence the heap; make_unique also zeroes it.
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
    if (out == nullptr || out[0] == '*') return {};
    return out;
  });
}

}  // namespace

base::Result<std::string> HashPassword(std::string_view password, int cost) {
  if (base::TrimSpace(password).empty()) return base::Fail("password is required");
  if (password.size() > kMaxPasswordBytes) return base::Fail("password must be 72 bytes or fewer");
  // The C interface would end the password at the NUL and ignore the rest.
  if (password.find('\0') != std::string_view::npos) {
    return base::Fail(base::Wrap("hash password", base::Error("password contains a NUL byte")));
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, libxcrypt draws the salt from the system's random source.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) == nullptr) {
    return base::Fail(base::Wrap("hash password", base::Error("cannot make bcrypt salt")));
  }
  std::string hash = cryptWith(std::string(password), setting);
  if (hash.empty()) return base::Fail(base::Wrap("hash password", base::Error("bcrypt failed")));
  return hash;
}

base::Result<void> ComparePassword(std::string_view hash, std::string_view password) {
  if (hash.empty()) return base::Fail("password hash is required");
  if (password.size() > kMaxPasswordBytes || password.find('\0') != std::string_view::npos) {
    return base::Fail(errMismatch);
  }
  // The stored hash serves as the setting: it carries its own cost and salt, so a "$2b$04$" hash
  // is recomputed at cost 4 whatever bcryptCost is.
  const std::string computed = cryptWith(std::string(password), std::string(hash));
  if (computed.empty() || !base::ConstantTimeEqual(computed, hash)) return base::Fail(errMismatch);
  return {};
}

}  // namespace tidewell::auth
