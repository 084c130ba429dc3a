// Sign-in and sign-out of the admin tree.
#include "base/text.h"
#include "http/admin/access.h"
#include "http/admin/auth_paths.h"
#include "http/admin/csrf.h"
#include "http/middleware/client_ip.h"
#include "web/cookies.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

constexpr const char* kSetupHint =
    "No active admin user exists yet. Set ADMIN_EMAIL and ADMIN_PASSWORD, then restart the server once to "
    "bootstrap the first admin account.";

}  // namespace

nlohmann::ordered_json ToJSON(const LoginPageData& page) {
  nlohmann::ordered_json j = ToJSON(page.Page);
  j["Login"] = {{"Action", page.Login.Action},
                {"Email", page.Login.Email},
                {"Next", page.Login.Next},
                {"Error", page.Login.Error},
                {"SetupHint", page.Login.SetupHint}};
  return j;
}

// Has three outcomes: true when a live session was found and the redirect is already written,
// false when the caller should go on to the form, and an error when the lookup itself failed. A
// stale cookie counts as false, with a header clearing it added to w.
base::Result<bool> AdminAccess::redirectAuthenticatedAdmin(web::Response& w, web::Request& r) const {
  const auto cookie = r.Cookie(auth.SessionCookieName());
  if (!cookie) return false;
  auto state = auth.LoadSession(r.Ctx, *cookie);
  if (state) {
    web::Redirect(w, r, safeNextPath(r.QueryValue("next")), 303);
    return true;
  }
  if (!base::Is(state.error(), auth::ErrUnauthenticated)) return base::Fail(state.error());
  web::SetCookie(w, sessionCookie(auth.ClearSessionCookie()));
  return false;
}

void AdminAccess::renderLoginPage(web::Response& w, const web::Request& r, int status, std::string email,
                                  std::string next, std::string error) const {
  // Looked up on each rendering, failed sign-ins included, because the setup hint depends on it:
  // the hint is shown while no active admin exists.
  auto hasAdmin = store.Users.HasActiveAdmin(r.Ctx);
  if (!hasAdmin) return pages.serverError(w, r, "admin status lookup failed", hasAdmin.error());
  const LoginPageData page{
      .Page = pages.basePageData(r, "Admin Login", "Secure Sign-In", "Admin Login",
                                 "Use your admin credentials to open the protected server-rendered dashboard."),
      .Login = {.Action = "/admin/login",
                .Email = std::move(email),
                .Next = std::move(next),
                .Error = std::move(error),
                .SetupHint = *hasAdmin ? "" : kSetupHint},
  };
  pages.render(w, r, "login", status, ToJSON(page));
}

void AdminAccess::adminLoginForm(web::Response& w, web::Request& r) const {
  auto answered = redirectAuthenticatedAdmin(w, r);
  if (!answered) return pages.serverError(w, r, "session lookup failed", answered.error());
  // The redirect is already in w; rendering the form now would write a second answer over it.
  if (*answered) return;
  renderLoginPage(w, r, 200, "", safeNextPath(r.QueryValue("next")), "");
}

void AdminAccess::adminLogin(web::Response& w, web::Request& r) const {
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid login form");
  // The value comes back from the browser, so it passes safeNextPath again although the form was
  // given a filtered one.
  const std::string next = safeNextPath(r.FormValue("next"));
  const std::string email(base::TrimSpace(r.FormValue("email")));
  const std::string password = r.FormValue("password");

  auto signedIn = auth.Authenticate(r.Ctx, email, password, clientIP(r), r.Header.Get("User-Agent"));
  if (!signedIn) {
    // Wrong credentials are the one failure answered with the form and 401; other errors go to the
    // server error page.
    if (!base::Is(signedIn.error(), auth::ErrInvalidCredentials)) {
      return pages.serverError(w, r, "login failed", signedIn.error());
    }
    // Email and next are filled in again; the password is not sent back.
    return renderLoginPage(w, r, 401, email, next, "Invalid email or password.");
  }
  web::SetCookie(w, sessionCookie(auth.SessionCookie(std::move(signedIn->Token), signedIn->State.Session.ExpiresAt)));
  // A new token for the signed-in browser, so one planted before sign-in is worthless.
  if (auto issued = issueCSRFCookie(w); !issued) return pages.serverError(w, r, "login failed", issued.error());
  web::Redirect(w, r, next, 303);
}

void AdminAccess::adminLogout(web::Response& w, web::Request& r) const {
  if (auto cookie = r.Cookie(auth.SessionCookieName())) {
    // The stored session ends before the cookies are cleared. If that fails the cookies stay, so
    // the browser still holds its token and can try again.
    if (auto ended = auth.InvalidateSession(r.Ctx, *cookie, clientIP(r)); !ended) {
      return pages.serverError(w, r, "logout failed", ended.error());
    }
  }
  // Also reached without a session cookie, so signing out a second time still ends on the login
  // page.
  web::SetCookie(w, sessionCookie(auth.ClearSessionCookie()));
  web::SetCookie(w, clearCSRFCookie(config));
  web::Redirect(w, r, "/admin/login", 303);
}

}  // namespace tidewell::http
