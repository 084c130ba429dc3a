/*
 * Turns page records into ordered JSON objects whose members appear in the order they are
 * assigned. The page form nests the user and flash forms, and the overload with a section starts
 * from the plain page form and then adjusts one member.
 */
#include "http/render/page_data.h"

#include "base/timestamp.h"

namespace tidewell::http {

nlohmann::ordered_json ToJSON(const FlashMessage& flash) { return {{"Kind", flash.Kind}, {"Message", flash.Message}}; }

nlohmann::ordered_json ToJSON(const PageLink& link) {
  return {{"Label", link.Label}, {"Href", link.Href}, {"Description", link.Description}};
}

nlohmann::ordered_json ToJSON(const std::vector<PageLink>& links) {
  // Starting from array() makes an empty list [] rather than null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PageLink& link : links) list.push_back(ToJSON(link));
  return list;
}

nlohmann::ordered_json ToJSON(const db::User& user) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ID"] = user.ID;
  j["Email"] = user.Email;
  j["Role"] = user.Role.Value;
  j["IsActive"] = user.IsActive;
  j["CreatedAt"] = base::formatTimestamp(user.CreatedAt);
  j["UpdatedAt"] = base::formatTimestamp(user.UpdatedAt);
  // The explicit JSON wrapper gives both branches one type, so nullptr becomes JSON null.
  j["LastLoginAt"] = user.LastLoginAt ? nlohmann::ordered_json(base::formatTimestamp(*user.LastLoginAt)) : nullptr;
  j["IsAdmin"] = user.Role == db::UserRole{db::UserRole::Admin};
  return j;
}

nlohmann::ordered_json ToJSON(const PageData& page) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Title"] = page.Title;
  j["Eyebrow"] = page.Eyebrow;
  j["Heading"] = page.Heading;
  j["Description"] = page.Description;
  j["BaseURL"] = page.BaseURL;
  j["CSRFToken"] = page.CSRFToken;
  j["CurrentUser"] = page.CurrentUser ? ToJSON(*page.CurrentUser) : nullptr;
  j["Flash"] = page.Flash ? ToJSON(*page.Flash) : nullptr;
  j["Section"] = page.Section;
  return j;
}

nlohmann::ordered_json ToJSON(const PageData& page, std::string_view section) {
  nlohmann::ordered_json j = ToJSON(page);
  // Assigning to a key that exists replaces its value in place, so Section stays the last member.
  if (page.Section.empty()) j["Section"] = section;
  return j;
}

}  // namespace tidewell::http
