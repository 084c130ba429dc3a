// The common records of page data and their JSON form, which is what the
// templates read (under the field names).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"

namespace tidewell::http {

// A one-off notice; Kind is "success" or "error".
struct FlashMessage {
  std::string Kind;
  std::string Message;
};

// A link card of the home page and the dashboard.
struct PageLink {
  std::string Label;
  std::string Href;
  std::string Description;
};

// The first part of every page's data. Page records embed it first and add
// their own members after ToJSON(PageData).
struct PageData {
  std::string Title;
  std::string Eyebrow;
  std::string Heading;
  std::string Description;
  std::string BaseURL;
  std::string CSRFToken;
  std::optional<db::User> CurrentUser;
  std::optional<FlashMessage> Flash;
  // The navigation section the page belongs to ("dashboard", "projects",
  // "tags", "api-keys"), marked in the header; empty outside the admin areas.
  std::string Section = {};
};

// {"Kind", "Message"}.
[[nodiscard]] nlohmann::ordered_json ToJSON(const FlashMessage& flash);

// {"Label", "Href", "Description"}.
[[nodiscard]] nlohmann::ordered_json ToJSON(const PageLink& link);
[[nodiscard]] nlohmann::ordered_json ToJSON(const std::vector<PageLink>& links);

// ID, Email, Role (its text), IsActive, CreatedAt, UpdatedAt, LastLoginAt
// (timestamp text, null when never) and IsAdmin (role "admin"). The password
// hash is never included.
[[nodiscard]] nlohmann::ordered_json ToJSON(const db::User& user);

// The fields in declared order; an absent CurrentUser or Flash is null, so
// templates can test CurrentUser_none and Flash_none.
[[nodiscard]] nlohmann::ordered_json ToJSON(const PageData& page);

// ToJSON(page) with Section set to section when page.Section is empty: each
// admin page record names its own section, so handlers need not.
[[nodiscard]] nlohmann::ordered_json ToJSON(const PageData& page, std::string_view section);

}  // namespace tidewell::http
