// HTTP cookies: the Set-Cookie line of an answer and the Cookie lines of a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "web/headers.h"
#include "web/response.h"

namespace tidewell::web {

enum class SameSiteMode { Default, Lax, Strict, None };

// Every field has an initializer so that designated initializers can leave any
// of them out without a warning.
struct Cookie {
  std::string Name{};
  std::string Value{};
  std::string Path{};
  std::string Domain{};
  std::optional<base::Time> Expires{};  // sent only for years from 1601 on
  int MaxAge = 0;                       // 0: no Max-Age; < 0: delete now ("Max-Age=0")
  bool HttpOnly = false;
  bool Secure = false;
  SameSiteMode SameSite = SameSiteMode::Default;  // Default sends no SameSite attribute
};

// The Set-Cookie value of cookie: "name=value" then "; Path=", "; Domain=",
// "; Expires=" (IMF-fixdate), "; Max-Age=", "; HttpOnly", "; Secure" and
// "; SameSite=" as set. Bytes not allowed in a value or path are dropped, a value
// holding a space or comma is quoted, an invalid domain is left out. "" when the
// name is not a token.
[[nodiscard]] std::string FormatCookie(const Cookie& cookie);

// Adds the Set-Cookie line of cookie; nothing when its name is not a token.
void SetCookie(Response& w, const Cookie& cookie);

// The cookies of every Cookie line, in order, with only Name and Value set; only
// those called filter unless it is empty. Pairs with an invalid name or value are
// skipped; a value in double quotes loses the quotes.
[[nodiscard]] std::vector<Cookie> ReadCookies(const Headers& header, std::string_view filter = {});

}  // namespace tidewell::web
