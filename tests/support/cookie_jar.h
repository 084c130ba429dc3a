// The cookies a browser keeps between requests, for in-process tests.
#pragma once

#include <map>
#include <string>

#include "web/response.h"

namespace tidewell::testing {

struct CookieJar {
  std::map<std::string, std::string> cookies;

  // Keeps every cookie the answer sets and forgets those it deletes (Max-Age=0).
  void Take(const web::Response& w);
  // The Cookie header that sends them all; "" when there are none.
  [[nodiscard]] std::string Header() const;
};

}  // namespace tidewell::testing
