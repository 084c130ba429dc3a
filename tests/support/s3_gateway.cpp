/*
 * Reads gateway settings from an env file into a map, builds client options from that map, and
 * makes random key prefixes. The file is named by the caller or by an environment variable.
 */
#include "support/s3_gateway.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "base/crypto.h"

namespace tidewell::testing {

std::optional<std::map<std::string, std::string>> S3GatewaySettings() {
  const char* path = std::getenv("TW_S3_ENV");
  // A variable that is set but empty counts as unset.
  if (path == nullptr || *path == '\0') return std::nullopt;
  return S3GatewaySettings(std::filesystem::path(path));
}

std::map<std::string, std::string> S3GatewaySettings(const std::filesystem::path& envFile) {
  std::map<std::string, std::string> settings;
  std::ifstream in(envFile);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first equals sign, so values may contain more. Lines without one are skipped,
    // and a repeated name keeps its last value.
    if (const auto eq = line.find('='); eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return settings;
}

s3::Options S3GatewayOptions(const std::map<std::string, std::string>& settings) {
  const auto setting = [&](const char* name) {
    const auto it = settings.find(name);
    // A missing setting becomes an empty string, not an error.
    return it == settings.end() ? std::string() : it->second;
  };
  return {.Endpoint = setting("S3_ENDPOINT"),
          .Region = setting("S3_REGION"),
          .Bucket = setting("S3_BUCKET"),
          .AccessKeyID = setting("S3_ACCESS_KEY_ID"),
          .Secret = setting("S3_SECRET_ACCESS_KEY"),
          .RequestTimeout = std::chrono::minutes(1)};
}

std::string UniqueS3Prefix(std::string_view name) {
  base::CryptoRandom random;
  auto bytes = base::RandomBytes(random, 6);
  if (!bytes) throw std::runtime_error(bytes.error().Message());
  return std::string(name) + "-" + base::HexEncode(*bytes) + "/";
}

}  // namespace tidewell::testing
