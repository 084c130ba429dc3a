/*
 * Shows the signed-in operator's account page and handles its password form. The GET handler, and
 * every refused POST that can name a reason, end in renderAccountPage, which builds the page data
 * and renders it as JSON. A successful POST renders nothing: it redirects with a status code, and
 * the GET that follows turns the code into a flash. The code in the redirect must therefore match
 * a row of kAccountFlashes.
 */
#include <array>

#include "auth/session_state.h"
#include "http/admin/accounts.h"
#include "http/middleware/client_ip.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

constexpr std::array<FlashCode, 1> kAccountFlashes{{
    {"password-changed", "success", "Password changed. Your other sessions have ended; this one stays signed in."},
}};

}  // namespace

nlohmann::ordered_json ToJSON(const AccountPageData& page) {
  // The shared fields go in first because ordered_json keeps insertion order; the page's own
  // fields then follow them.
  nlohmann::ordered_json j = ToJSON(static_cast<const PageData&>(page), kAccountArea);
  j["Action"] = page.Action;
  j["Error"] = page.Error;
  j["LastSignIn"] = page.LastSignIn;
  j["MinPasswordChars"] = page.MinPasswordChars;
  return j;
}

void AdminAccounts::renderAccountPage(web::Response& w, const web::Request& r, int status, std::string error,
                                      std::optional<FlashMessage> flash) const {
  AccountPageData page{pages.basePageData(r, "Account", "Signed-In Operator", "Your account",
                                          "Change the password you sign in with. Changing it signs you out everywhere "
                                          "else."),
                       adminURL({.Area = kAccountArea}), std::move(error), "",
                       static_cast<std::int64_t>(auth::kMinPasswordChars)};
  // LastSignIn stays "" when the page has no current user or that user has no recorded sign-in;
  // both optionals are tested before they are dereferenced.
  if (page.CurrentUser && page.CurrentUser->LastLoginAt) page.LastSignIn = readableTime(*page.CurrentUser->LastLoginAt);
  page.Flash = std::move(flash);
  pages.render(w, r, "account", status, ToJSON(page));
}

void AdminAccounts::adminAccount(web::Response& w, web::Request& r) const {
  renderAccountPage(w, r, 200, {}, flashFor(kAccountFlashes, r.QueryValue("status")));
}

void AdminAccounts::adminAccountPassword(web::Response& w, web::Request& r) const {
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid password form");
  const auth::SessionState* state = auth::FromContext(r);
  if (state == nullptr) return web::TextError(w, 401, "authentication required");
  const std::string password = r.FormValue("new_password");
  // Compared before the service is called, so a mistyped confirmation is answered without the
  // current password being checked.
  if (password != r.FormValue("confirm_password")) {
    return renderAccountPage(w, r, 400, "The new password and its confirmation differ.", std::nullopt);
  }
  auto changed = auth.ChangePassword(r.Ctx, *state, r.FormValue("current_password"), password, clientIP(r));
  if (!changed) {
    std::string message = accountRuleMessage(changed.error());
    // An empty message means the error is not an account rule, so it goes to the server error page
    // and its text stays out of the form.
    if (message.empty()) return pages.serverError(w, r, "password change failed", changed.error());
    return renderAccountPage(w, r, 400, std::move(message), std::nullopt);
  }
  // 303 makes the browser fetch the page with GET, so a reload does not post the passwords again.
  web::Redirect(w, r, adminURL({.Area = kAccountArea, .Status = "password-changed"}), 303);
}

}  // namespace tidewell::http
