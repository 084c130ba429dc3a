// The operator accounts of the admin tree: the user list with its forms
// (admins only) and each operator's own account page.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "auth/service.h"
#include "db/records.h"
#include "db/store.h"
#include "http/admin/pages.h"
#include "http/render/page_data.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

inline constexpr std::string_view kUsersArea = "users";
inline constexpr std::string_view kAccountArea = "account";

// One row of the user table with the forms of its actions.
struct UserRowData {
  db::User User;
  std::string LastSignIn;      // readable UTC time; "" when never
  bool IsSelf = false;         // the signed-in operator's own row
  std::string StateAction;     // the deactivate or reactivate form's target
  std::string State;           // "deactivate" or "reactivate"
  std::string StateLabel;      // "Deactivate" or "Reactivate"
  std::string PasswordAction;  // the password reset form's target
  std::string ResetError;      // why the last reset of this row failed, or ""
};

struct RoleChoice {
  std::string Value;
  bool Selected = false;
};

// The "New user" form; the password is never sent back.
struct UserFormData {
  std::string Action;
  std::string Email;
  std::vector<RoleChoice> Roles;
  std::string Error;
};

struct UsersPageData : PageData {
  std::vector<UserRowData> Users;
  UserFormData Form;
  std::int64_t MinPasswordChars = 0;
};

struct AccountPageData : PageData {
  std::string Action;  // the password form's target
  std::string Error;   // why the last change failed, or ""
  std::string LastSignIn;
  std::int64_t MinPasswordChars = 0;
};

// The PageData members (Section "users" or "account" unless set), then the
// page's own fields in order; users as ToJSON(db::User), so without hashes.
[[nodiscard]] nlohmann::ordered_json ToJSON(const UsersPageData& page);
[[nodiscard]] nlohmann::ordered_json ToJSON(const AccountPageData& page);

// {userID} routes answer 404 "404 page not found" for a bad or unknown id;
// form posts redirect (303) with a status (or error) code the page shows.
struct AdminAccounts {
  const AdminPages& pages;
  const db::Store& store;
  const auth::Service& auth;

  // GET /admin/users: every user with its actions, and the "New user" form.
  void adminUsers(web::Response& w, web::Request& r) const;
  // POST /admin/users: 303 to the list; 400 for bad input, 409 for a taken email.
  void adminUserCreate(web::Response& w, web::Request& r) const;
  // POST /admin/users/{userID}/active ("state" deactivate or reactivate): 303
  // to the list, with error=last-admin or error=own-account when refused.
  void adminUserActive(web::Response& w, web::Request& r) const;
  // POST /admin/users/{userID}/password: 303 to the list; 400 re-renders it
  // with the row's reset form open and the reason.
  void adminUserPassword(web::Response& w, web::Request& r) const;

  // GET /admin/account: the signed-in operator's own password form.
  void adminAccount(web::Response& w, web::Request& r) const;
  // POST /admin/account: 303 back with status=password-changed; 400 re-renders
  // the form with the reason and changes nothing.
  void adminAccountPassword(web::Response& w, web::Request& r) const;

 private:
  // The list with form, status and flash; resetUserID's row shows resetError.
  void renderUsersPage(web::Response& w, const web::Request& r, int status, UserFormData form,
                       std::optional<FlashMessage> flash, std::int64_t resetUserID = 0,
                       std::string resetError = {}) const;
  void renderAccountPage(web::Response& w, const web::Request& r, int status, std::string error,
                         std::optional<FlashMessage> flash) const;
};

// A readable UTC time of day: "2 Jan 2030, 03:04 UTC".
[[nodiscard]] std::string readableTime(base::Time t);

// The sentence a form shows for an account rule's error; "" for any other error.
[[nodiscard]] std::string accountRuleMessage(const base::Error& err);

}  // namespace tidewell::http
