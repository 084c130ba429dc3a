// The data of the "login" page.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "http/render/page_data.h"

namespace tidewell::http {

struct LoginFormData {
  std::string Action;     // always "/admin/login"
  std::string Email;      // shown in the form
  std::string Next;       // safe path to continue to
  std::string Error;      // message to show, or ""
  std::string SetupHint;  // "" once an active admin exists
};

struct LoginPageData {
  PageData Page;
  LoginFormData Login;
};

// The PageData members, then "Login" with the form's fields.
[[nodiscard]] nlohmann::ordered_json ToJSON(const LoginPageData& page);

}  // namespace tidewell::http
