// Settings for tests: config::Load over a fixed map instead of the environment,
// with the repository as the root of the relative default paths.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "config/config.h"

namespace tidewell::testing {

[[nodiscard]] base::Result<config::Config> LoadSettings(const std::map<std::string, std::string>& settings);

}  // namespace tidewell::testing
