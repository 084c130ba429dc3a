// The guard of the admin tree: sign-in and sign-out, the session guard and
// role check, and the double-submit CSRF check; and the data of the sign-in page.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "auth/service.h"
#include "base/error.h"
#include "config/config.h"
#include "db/records.h"
#include "db/store.h"
#include "http/admin/pages.h"
#include "http/render/page_data.h"
#include "web/handler.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

struct LoginFormData {
  std::string Action;     // always "/admin/login"
  std::string Email;      // shown in the form
  std::string Next;       // safe path to continue to
  std::string Error;      // message to show, or ""
  std::string SetupHint;  // "" once an active admin exists
};

// The data of the "login" page.
struct LoginPageData {
  PageData Page;
  LoginFormData Login;
};

// The PageData members, then "Login" with the form's fields.
[[nodiscard]] nlohmann::ordered_json ToJSON(const LoginPageData& page);

struct AdminAccess {
  const config::Config& config;
  const AdminPages& pages;
  const db::Store& store;
  const auth::Service& auth;

  // Whole /admin tree: makes sure the browser holds a CSRF cookie (issuing one
  // when it has none usable) and refuses an unsafe method whose submitted token
  // differs from it with 403 "csrf validation failed". A multipart body is
  // parsed here, under the upload limit when the session cookie names a live
  // session and under 1 MiB otherwise; the parsed form stays with the request.
  [[nodiscard]] web::Handler adminCSRF(web::Handler next) const;

  // Puts the session of the session cookie into the request, or redirects
  // (303) to the sign-in page with the request URI as next, deleting a dead
  // session cookie. A lookup failure is 500 "session lookup failed".
  [[nodiscard]] web::Handler requireAuthenticatedSession(web::Handler next) const;
  // 401 "authentication required" without a session in the request, 403
  // "forbidden" when its role is below requiredRole.
  [[nodiscard]] web::Middleware requireRole(db::UserRole requiredRole) const;

  // GET /admin/login: the sign-in page, or a redirect when already signed in.
  void adminLoginForm(web::Response& w, web::Request& r) const;
  // POST /admin/login: checks the credentials, sets the session cookie and a
  // new CSRF cookie and redirects to the safe next path; 401 page otherwise.
  void adminLogin(web::Response& w, web::Request& r) const;
  // POST /admin/logout: ends the session, deletes both cookies, redirects to the sign-in page.
  void adminLogout(web::Response& w, web::Request& r) const;

 private:
  // Sets a CSRF cookie with a new token and returns the token.
  [[nodiscard]] base::Result<std::string> issueCSRFCookie(web::Response& w) const;
  // Redirects a browser with a live session to the safe "next" query path.
  // True when it answered; a dead session cookie is deleted (false). Errors:
  // the session lookup's.
  [[nodiscard]] base::Result<bool> redirectAuthenticatedAdmin(web::Response& w, web::Request& r) const;
  // The sign-in page with status, the email to show, the next path and an error message.
  void renderLoginPage(web::Response& w, const web::Request& r, int status, std::string email, std::string next,
                       std::string error) const;
};

}  // namespace tidewell::http
