// The S3 gateway that the s3_gateway test fixture (scripts/ceph-up) started.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "s3/client.h"

namespace tidewell::testing {

// The lines NAME=VALUE of the file TW_S3_ENV names (S3_ENDPOINT, S3_REGION,
// S3_ACCESS_KEY_ID, S3_SECRET_ACCESS_KEY, S3_BUCKET): nullopt when TW_S3_ENV
// is unset, so a test run by hand can skip; an empty map when the file cannot
// be read.
[[nodiscard]] std::optional<std::map<std::string, std::string>> S3GatewaySettings();
// The same lines of the env file of a cluster of the test's own (scripts/ceph-up DIR writes DIR/env).
[[nodiscard]] std::map<std::string, std::string> S3GatewaySettings(const std::filesystem::path& envFile);

// Client options for the gateway those settings name, a minute per request.
[[nodiscard]] s3::Options S3GatewayOptions(const std::map<std::string, std::string>& settings);

// name, a dash, 12 random hex digits and a slash: a key prefix of one test's own.
[[nodiscard]] std::string UniqueS3Prefix(std::string_view name);

}  // namespace tidewell::testing
