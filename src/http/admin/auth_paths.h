// Where the sign-in flow may send a browser next.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::http {

// raw trimmed and made into the target the redirect sends (dot segments and
// repeated slashes cleaned, the query kept) when that is a path on this site:
// it starts with "/", its second character is not "/" (which browsers read as
// another host), and it holds no backslash (read as "/") and no control
// character. Anything else becomes "/admin".
[[nodiscard]] std::string safeNextPath(std::string_view raw);

// "/admin/login", or "/admin/login?next=<form-encoded safe path>" unless that is "/admin".
[[nodiscard]] std::string loginRedirectPath(std::string_view next);

}  // namespace tidewell::http
