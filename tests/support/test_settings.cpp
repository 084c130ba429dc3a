/*
 * Feeds config::Load a lookup backed by the caller's map.
 */
#include "support/test_settings.h"

#include <optional>
#include <string_view>

namespace tidewell::testing {

base::Result<config::Config> LoadSettings(const std::map<std::string, std::string>& settings) {
  return config::Load(
      [&](std::string_view name) -> std::optional<std::string> {
        // A name missing from the map reads as nullopt; one mapped to an empty string still yields
        // a value.
        if (auto it = settings.find(std::string(name)); it != settings.end()) return it->second;
        return std::nullopt;
      },
      TW_SOURCE_DIR);
}

}  // namespace tidewell::testing
