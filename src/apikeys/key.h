// The bearer keys of client programs: how a raw key is drawn, the display
// prefix shown to operators and the hash that is stored and looked up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/error.h"

namespace tidewell::apikeys {

// The first five characters of every key; never checked on the way in.
inline constexpr std::string_view kKeyPrefix = "tdwl_";
// Random bytes in a key: 43 characters of URL-safe base64.
inline constexpr std::size_t rawKeyBytes = 32;
// Characters of the raw key kept as its display prefix.
inline constexpr std::size_t rawKeyPreviewLength = 17;

// A freshly drawn key. Raw leaves the service once, in the answer that created it.
struct generatedKey {
  std::string Raw;     // kKeyPrefix and 43 URL-safe base64 characters: 48 in all
  std::string Prefix;  // the first rawKeyPreviewLength characters of Raw
  std::string Hash;    // hashAPIKey(Raw)
};

// Draws rawKeyBytes from random. Error: "generate api key: %w".
[[nodiscard]] base::Result<generatedKey> generateAPIKey(base::RandomSource& random);

// 64 lower-case hex digits of the SHA-256 of the key text's bytes.
[[nodiscard]] std::string hashAPIKey(std::string_view rawKey);

}  // namespace tidewell::apikeys
