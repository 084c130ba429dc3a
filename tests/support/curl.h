// curl run as a program against a server, as clients run it: for tests that
// want its own handling of redirects, uploads (-F) and bodies written to files.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace tidewell::testing {

struct CurlAnswer {
  // 0 when curl itself failed; Body then holds what it printed.
  int Status = 0;
  // Every hop's head with -L.
  std::string Head;
  std::string Body;

  [[nodiscard]] nlohmann::json JSON() const { return nlohmann::json::parse(Body); }
  // The value of the header name in the last head that has it, "" when none does.
  [[nodiscard]] std::string Header(const std::string& name) const;
};

struct CurlRequest {
  // Put before the URL as they are (shell words).
  std::string Args;
  std::string URL;
  // Sent as "Authorization: Bearer <key>" unless empty.
  std::string BearerKey{};
  // Where the body goes; when empty, into Body.
  std::filesystem::path BodyFile{};
  int MaxSeconds = 60;
};

[[nodiscard]] CurlAnswer Curl(const CurlRequest& request);

}  // namespace tidewell::testing
