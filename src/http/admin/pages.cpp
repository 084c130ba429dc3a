/*
 * Holds what the admin page handlers share: building addresses, looking up codes in tables,
 * reading the signed-in user and sending answers. A status code that adminURL puts into a redirect
 * is the kind of code that flashFor turns back into a message on the next request. Failures while
 * loading a record end in renderDetailError, which separates a missing record from a server error.
 */
#include "http/admin/pages.h"

#include "auth/session_state.h"
#include "db/errors.h"
#include "http/admin/csrf.h"
#include "http/server_error.h"
#include "web/text_error.h"

namespace tidewell::http {

// Area "projects", ID 7 and Action "tags" give "/admin/projects/7/tags". Status and Error each
// start a query with "?", so at most one of them may be set.
std::string adminURL(const AdminURL& url) {
  std::string out = "/admin/" + std::string(url.Area);
  if (url.ID) out += "/" + std::to_string(*url.ID);
  if (!url.Action.empty()) out += "/" + std::string(url.Action);
  if (!url.Status.empty()) out += "?status=" + std::string(url.Status);
  if (!url.Error.empty()) out += "?error=" + std::string(url.Error);
  return out;
}

// The first matching entry wins. Its texts are copied, so the message does not depend on the
// table's lifetime.
std::optional<FlashMessage> flashFor(std::span<const FlashCode> table, std::string_view code) {
  for (const FlashCode& entry : table) {
    if (entry.Code == code) return FlashMessage{.Kind = std::string(entry.Kind), .Message = std::string(entry.Message)};
  }
  return std::nullopt;
}

// The returned Status is a view of the text in choices and is valid only as long as that text.
std::optional<SwitchedState> readSwitch(const StateSwitch& choices, std::string_view value) {
  if (value == choices.Off) return SwitchedState{.Active = false, .Status = choices.OffStatus};
  if (value == choices.On) return SwitchedState{.Active = true, .Status = choices.OnStatus};
  return std::nullopt;
}

std::optional<db::User> currentUser(const web::Request& r) {
  const auth::SessionState* state = auth::FromContext(r);
  if (state == nullptr) return std::nullopt;
  return state->User;
}

std::optional<std::int64_t> currentUserID(const web::Request& r) {
  const auth::SessionState* state = auth::FromContext(r);
  if (state == nullptr) return std::nullopt;
  return state->User.ID;
}

PageData AdminPages::basePageData(const web::Request& r, std::string title, std::string eyebrow, std::string heading,
                                  std::string description) const {
  // The slashes are cut from a copy, as the configuration is shared and constant; a value of
  // nothing but slashes ends up empty.
  std::string baseURL = config.BaseURL;
  while (baseURL.ends_with('/')) baseURL.pop_back();
  return PageData{.Title = std::move(title),
                  .Eyebrow = std::move(eyebrow),
                  .Heading = std::move(heading),
                  .Description = std::move(description),
                  .BaseURL = std::move(baseURL),
                  .CSRFToken = csrfToken(r),
                  .CurrentUser = currentUser(r),
                  .Flash = std::nullopt};
}

std::string AdminPages::csrfToken(const web::Request& r) const {
  // The token in the request's context goes first because it is the one the form will be compared
  // with. The cookie is used only if it passes validation, so a malformed one never reaches a
  // form.
  if (const auto* expected = r.Value<csrfTokenContextKey>()) return expected->Token;
  if (auto cookie = r.Cookie(config.CSRFCookieName); cookie && validCSRFCookieToken(*cookie)) return *cookie;
  return {};
}

void AdminPages::render(web::Response& w, const web::Request& r, std::string_view page, int status,
                        const nlohmann::ordered_json& data) const {
  renderPageStatus(w, r, logger, renderer, page, status, data);
}

void AdminPages::serverError(web::Response& w, const web::Request& r, std::string_view message,
                             const base::Error& cause) const {
  // The cause goes to the log only; the client sees just the message.
  logServerError(logger, r, message, cause);
  web::TextError(w, 500, message);
}

void AdminPages::renderDetailError(web::Response& w, const web::Request& r, std::string_view failure,
                                   const base::Error& err) const {
  if (base::Is(err, db::ErrNotFound)) return refuse(w, r, kNotFoundRefusal);
  serverError(w, r, failure, err);
}

}  // namespace tidewell::http
