/*
 * Turns random bytes into a raw key, its display prefix and its lookup hash.
 */
#include "apikeys/key.h"

namespace tidewell::apikeys {

base::Result<generatedKey> generateAPIKey(base::RandomSource& random) {
  auto bytes = base::RandomBytes(random, rawKeyBytes);
  if (!bytes) return base::Fail("generate api key", bytes);
  generatedKey key;
  key.Raw = std::string(kKeyPrefix) + base::Base64URLEncode(*bytes);
  // Five characters of kKeyPrefix plus the first 12 random ones.
  key.Prefix = key.Raw.substr(0, rawKeyPreviewLength);
  key.Hash = hashAPIKey(key.Raw);
  return key;
}

std::string hashAPIKey(std::string_view rawKey) { return base::Sha256Hex(rawKey); }

}  // namespace tidewell::apikeys
