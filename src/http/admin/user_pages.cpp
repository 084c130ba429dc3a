/*
 * Serves the admin screens for user accounts: a page that lists the users beside a creation form,
 * and form posts that create a user, switch one on or off, and reset a password. Each post hands
 * the signed-in user and the client's address to the auth service. It then either redirects to the
 * list with a status or error code, which the list turns into a flash message, or renders the list
 * at once with the reason beside the refused form. Page data is built as structs and becomes JSON
 * just before rendering. Errors without a message or case of their own end as server errors.
 */
#include <array>
#include <chrono>
#include <ctime>

#include "auth/session_state.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "db/errors.h"
#include "http/admin/accounts.h"
#include "http/middleware/client_ip.h"
#include "http/router.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kEyebrow = "Protected Admin";

// The first field is the code that the handlers below, or kActiveSwitch, put into the redirect's
// "status" query. A code renamed on one side only would lose its message.
constexpr std::array<FlashCode, 4> kUserFlashes{{
    {"user-created", "success", "User created. They can sign in with the password you set."},
    {"user-deactivated", "success", "User deactivated. Every session of theirs has ended."},
    {"user-reactivated", "success", "User reactivated. They can sign in again."},
    {"password-reset", "success", "Password reset. Every session of that user has ended."},
}};
// Shown for the "error" query, unless "status" names a flash of its own.
constexpr std::array<FlashCode, 3> kUserErrors{{
    {"last-admin", "error", "The last active admin cannot be deactivated. Add or reactivate another admin first."},
    {"own-account", "error", "You cannot deactivate your own account."},
    {"own-password", "error", "Change your own password on the Account page."},
}};

// renderUsersPage writes Off or On into each row and adminUserActive reads the posted word back
// through the same table, so the two cannot drift apart. Both statuses must be codes in
// kUserFlashes.
constexpr StateSwitch kActiveSwitch{
    .Off = "deactivate", .OffStatus = "user-deactivated", .On = "reactivate", .OnStatus = "user-reactivated"};

// At most one choice is selected. A posted role outside the three selects none, so a refused form
// comes back without a role that nobody chose.
std::vector<RoleChoice> roleChoices(std::string_view selected) {
  std::vector<RoleChoice> roles;
  for (const char* role : {db::UserRole::Admin, db::UserRole::Editor, db::UserRole::Viewer}) {
    // selected is a string_view, so this compares the text and not the pointers.
    roles.push_back({role, selected == role});
  }
  return roles;
}

// The defaults give the blank form with editor preselected. adminUserCreate passes the posted
// values instead, so that a refused form keeps them; the password has no field here and must be
// typed again.
UserFormData creationForm(std::string email = {}, std::string_view role = db::UserRole::Editor) {
  return UserFormData{
      .Action = adminURL({.Area = kUsersArea}), .Email = std::move(email), .Roles = roleChoices(role), .Error = {}};
}

Json ToJSON(const UserRowData& row) {
  // The call is qualified because the ToJSON overloads of this unnamed namespace hide the outer
  // ones from plain name lookup.
  return {{"User", http::ToJSON(row.User)},       {"LastSignIn", row.LastSignIn}, {"IsSelf", row.IsSelf},
          {"StateAction", row.StateAction},       {"State", row.State},           {"StateLabel", row.StateLabel},
          {"PasswordAction", row.PasswordAction}, {"ResetError", row.ResetError}};
}

Json ToJSON(const UserFormData& form) {
  // Starting from an array keeps an empty list as [] where a default Json would be null.
  Json roles = Json::array();
  for (const RoleChoice& role : form.Roles) roles.push_back({{"Value", role.Value}, {"Selected", role.Selected}});
  return {{"Action", form.Action}, {"Email", form.Email}, {"Roles", roles}, {"Error", form.Error}};
}

}  // namespace

// Gives times in UTC such as "5 Mar 2025, 09:30 UTC". The day is added by hand because %d would
// pad it to "05".
std::string readableTime(base::Time t) {
  // floor rounds towards the past for times before 1970 too, where a plain cast would round
  // towards zero.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char out[64];
  // strftime returns 0 when the text does not fit, and the buffer then holds nothing usable, so
  // the plain timestamp stands in.
  if (std::strftime(out, sizeof out, "%b %Y, %H:%M UTC", &parts) == 0) return base::formatTimestamp(t);
  return std::to_string(parts.tm_mday) + " " + out;
}

// An empty result means that the error is no rule the user can satisfy, and callers answer it as a
// server error. A new rule in the auth service therefore needs a row here, or its refusal turns
// into a 500.
std::string accountRuleMessage(const base::Error& err) {
  const std::pair<const base::Error*, const char*> messages[] = {
      {&auth::ErrEmailRequired, "Email is required."},
      {&auth::ErrEmailInvalid, "Enter a valid email address, such as ops@example.com."},
      {&auth::ErrEmailTaken, "A user with that email already exists."},
      {&auth::ErrRoleInvalid, "Choose one of the roles admin, editor or viewer."},
      {&auth::ErrPasswordRequired, "Password is required."},
      {&auth::ErrPasswordTooShort, "Password must be at least 12 characters."},
      {&auth::ErrPasswordTooLong, "Password must be 72 bytes or fewer: bcrypt ignores anything longer."},
      {&auth::ErrPasswordInvalid, "Password must not contain a NUL character."},
      {&auth::ErrWrongPassword, "Your current password is not correct."},
  };
  for (const auto& [sentinel, message] : messages) {
    if (base::Is(err, *sentinel)) return message;
  }
  return {};
}

Json ToJSON(const UsersPageData& page) {
  // The shared page data, with the area it belongs to, gives the object that the users page then
  // adds its own keys to.
  Json j = ToJSON(static_cast<const PageData&>(page), kUsersArea);
  Json rows = Json::array();
  for (const UserRowData& row : page.Users) rows.push_back(ToJSON(row));
  j["Users"] = std::move(rows);
  j["Form"] = ToJSON(page.Form);
  j["MinPasswordChars"] = page.MinPasswordChars;
  return j;
}

// Common end of the plain list and of the two refused forms, which differ in status, form content
// and flash. resetUserID picks the one row that shows resetError.
void AdminAccounts::renderUsersPage(web::Response& w, const web::Request& r, int status, UserFormData form,
                                    std::optional<FlashMessage> flash, std::int64_t resetUserID,
                                    std::string resetError) const {
  auto users = store.Users.List(r.Ctx);
  if (!users) return pages.serverError(w, r, "user listing failed", users.error());
  UsersPageData page{pages.basePageData(r, "Users", kEyebrow, "Users",
                                        "Add operators, reset a forgotten password, and deactivate accounts that "
                                        "should no longer sign in."),
                     {},
                     std::move(form),
                     static_cast<std::int64_t>(auth::kMinPasswordChars)};
  page.Flash = std::move(flash);
  const std::optional<std::int64_t> self = currentUserID(r);
  for (db::User& user : *users) {
    UserRowData row;
    row.LastSignIn = user.LastLoginAt ? readableTime(*user.LastLoginAt) : "";
    // An empty optional equals no ID, so without a known current user no row is marked as one's
    // own.
    row.IsSelf = self == user.ID;
    row.StateAction = adminURL({.Area = kUsersArea, .ID = user.ID, .Action = "active"});
    // State is the change the button asks for, not the present state: an active user's row carries
    // "deactivate".
    row.State = user.IsActive ? kActiveSwitch.Off : kActiveSwitch.On;
    row.StateLabel = user.IsActive ? "Deactivate" : "Reactivate";
    row.PasswordAction = adminURL({.Area = kUsersArea, .ID = user.ID, .Action = "password"});
    if (user.ID == resetUserID) row.ResetError = resetError;
    // The move comes last because the lines above still read user, whose strings are unspecified
    // afterwards.
    row.User = std::move(user);
    page.Users.push_back(std::move(row));
  }
  pages.render(w, r, "users", status, ToJSON(page));
}

void AdminAccounts::adminUsers(web::Response& w, web::Request& r) const {
  std::optional<FlashMessage> flash = flashFor(kUserFlashes, r.QueryValue("status"));
  if (!flash) flash = flashFor(kUserErrors, r.QueryValue("error"));
  renderUsersPage(w, r, 200, creationForm(), std::move(flash));
}

void AdminAccounts::adminUserCreate(web::Response& w, web::Request& r) const {
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid user form");
  const auth::SessionState* state = auth::FromContext(r);
  if (state == nullptr) return web::TextError(w, 401, "authentication required");
  const std::string role = r.FormValue("role");
  // The trimmed address goes both to the service and back into the form. The password is passed on
  // exactly as typed.
  UserFormData form = creationForm(std::string(base::TrimSpace(r.FormValue("email"))), role);
  auto created = auth.CreateUser(r.Ctx, {.Email = form.Email, .Role = role, .Password = r.FormValue("password")},
                                 state->User, clientIP(r));
  if (!created) {
    form.Error = accountRuleMessage(created.error());
    if (form.Error.empty()) return pages.serverError(w, r, "user creation failed", created.error());
    // A taken address is a clash with stored data, hence 409; the other rule failures are faults
    // of the input itself.
    const int status = base::Is(created.error(), auth::ErrEmailTaken) ? 409 : 400;
    // Rendered here without a redirect, because the typed values exist only in this request.
    return renderUsersPage(w, r, status, std::move(form), std::nullopt);
  }
  // 303 makes the browser fetch the list with GET, so a reload does not post the form again.
  web::Redirect(w, r, adminURL({.Area = kUsersArea, .Status = "user-created"}), 303);
}

void AdminAccounts::adminUserActive(web::Response& w, web::Request& r) const {
  const auto userID = routeID(r, "userID");
  if (!userID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid user state form");
  // The result carries both the wanted state and the flash status that goes with it. A word that
  // is neither switch value is refused instead of being taken for one of them.
  const std::optional<SwitchedState> wanted = readSwitch(kActiveSwitch, r.FormValue("state"));
  if (!wanted) return web::TextError(w, 400, "invalid user state action");
  const auth::SessionState* state = auth::FromContext(r);
  if (state == nullptr) return web::TextError(w, 401, "authentication required");
  // The form names the state it wants and does not toggle, so posting it twice asks for the same
  // state twice.
  auto changed = auth.SetUserActive(r.Ctx, *userID, wanted->Active, state->User, clientIP(r));
  if (!changed) {
    if (base::Is(changed.error(), db::ErrNotFound)) return web::NotFound(w, r);
    if (base::Is(changed.error(), auth::ErrLastAdmin)) {
      return web::Redirect(w, r, adminURL({.Area = kUsersArea, .Error = "last-admin"}), 303);
    }
    if (base::Is(changed.error(), auth::ErrOwnAccount)) {
      return web::Redirect(w, r, adminURL({.Area = kUsersArea, .Error = "own-account"}), 303);
    }
    return pages.serverError(w, r, "user state change failed", changed.error());
  }
  web::Redirect(w, r, adminURL({.Area = kUsersArea, .Status = wanted->Status}), 303);
}

void AdminAccounts::adminUserPassword(web::Response& w, web::Request& r) const {
  const auto userID = routeID(r, "userID");
  if (!userID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid password form");
  const auth::SessionState* state = auth::FromContext(r);
  if (state == nullptr) return web::TextError(w, 401, "authentication required");
  auto reset = auth.ResetPassword(r.Ctx, *userID, r.FormValue("password"), state->User, clientIP(r));
  if (!reset) {
    if (base::Is(reset.error(), db::ErrNotFound)) return web::NotFound(w, r);
    // The same error as in adminUserActive gets another code here, because the advice differs: the
    // user's own password is changed on the Account page.
    if (base::Is(reset.error(), auth::ErrOwnAccount)) {
      return web::Redirect(w, r, adminURL({.Area = kUsersArea, .Error = "own-password"}), 303);
    }
    std::string message = accountRuleMessage(reset.error());
    if (message.empty()) return pages.serverError(w, r, "password reset failed", reset.error());
    // The row must exist for its form to show the reason.
    if (auto user = store.Users.GetByID(r.Ctx, *userID); !user) {
      if (base::Is(user.error(), db::ErrNotFound)) return web::NotFound(w, r);
      return pages.serverError(w, r, "password reset failed", user.error());
    }
    // The failure belongs to one row, so the creation form is blank and the message travels with
    // the user's ID.
    return renderUsersPage(w, r, 400, creationForm(), std::nullopt, *userID, std::move(message));
  }
  web::Redirect(w, r, adminURL({.Area = kUsersArea, .Status = "password-reset"}), 303);
}

}  // namespace tidewell::http
