/*
 * Runs clientIP over a table of remote addresses, covering those that split into host and port and
 * those that must come back unchanged.
 */
#include "http/middleware/client_ip.h"

#include <gtest/gtest.h>

#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

TEST(ClientIP, TakesTheHostOfHostPortAndLeavesOtherAddressesAlone) {
  struct Case {
    const char* remote;
    const char* want;
  };
  // ":8080" splits into an empty host, while "" does not split and is returned as it is. In
  // "[::1]x:80" the bracket is not directly followed by the last colon.
  const Case cases[] = {
      {"192.0.2.10:5000", "192.0.2.10"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"[::1]:", "::1"},
      {":8080", ""},
      // No port, as after the real-address middleware: unchanged.
      {"203.0.113.7", "203.0.113.7"},
      {"2001:db8::1", "2001:db8::1"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"", ""},
      // Malformed brackets do not split.
      {"[::1]x:80", "[::1]x:80"},
      {"a]:80", "a]:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    web::Request r = testing::MakeRequest("GET", "/");
    r.RemoteAddr = c.remote;
    EXPECT_EQ(clientIP(r), c.want);
  }
}

}  // namespace
}  // namespace tidewell::http
