#include "http/admin/api_key_pages.h"

#include "http/render/display_text.h"
#include "http/render/record_json.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kSection = "api-keys";

Json scopeModeChoices(const db::ScopeMode& selected) {
  Json list = Json::array();
  for (const std::string_view mode : allScopeModes()) {
    list.push_back({{"Value", mode},
                    {"Label", scopeModeLabel(mode)},
                    {"Hint", scopeModeHint(mode)},
                    {"Checked", mode == selected.Value}});
  }
  return list;
}

}  // namespace

Json ToJSON(const APIKeyFormData& form) {
  Json j = Json::object();
  j["Action"] = form.Action;
  j["SubmitLabel"] = form.SubmitLabel;
  j["Name"] = form.Name;
  j["Description"] = form.Description;
  j["ScopeMode"] = form.ScopeMode.Value;
  j["ExpiresAt"] = form.ExpiresAt;
  j["CanDownload"] = form.CanDownload;
  j["CanUpload"] = form.CanUpload;
  j["CanDelete"] = form.CanDelete;
  j["CanManageProjects"] = form.CanManageProjects;
  j["SelectedProjectIDs"] = form.SelectedProjectIDs;
  j["SelectedTagIDs"] = form.SelectedTagIDs;
  j["Error"] = form.Error;
  j["RevealKey"] = form.RevealKey;
  j["ScopeModes"] = scopeModeChoices(form.ScopeMode);
  return j;
}

Json ToJSON(const APIKeyProjectChoice& choice) {
  return {{"Project", ToJSON(choice.Project)}, {"Selected", choice.Selected}};
}

Json ToJSON(const APIKeyTagChoice& choice) { return {{"Tag", ToJSON(choice.Tag)}, {"Selected", choice.Selected}}; }

Json ToJSON(const APIKeysPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  j["APIKeys"] = ListJSON(page.APIKeys);
  return j;
}

Json ToJSON(const APIKeyPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  j["APIKey"] = page.APIKey ? ToJSON(*page.APIKey) : Json(nullptr);
  j["Form"] = ToJSON(page.Form);
  j["ProjectChoices"] = ListJSON(page.ProjectChoices);
  j["TagChoices"] = ListJSON(page.TagChoices);
  j["AccessibleProjects"] = ListJSON(page.AccessibleProjects);
  j["ToggleAction"] = page.ToggleAction;
  j["ToggleState"] = page.ToggleState;
  j["ToggleLabel"] = page.ToggleLabel;
  j["QuickStartProject"] = page.AccessibleProjects.empty() ? Json(nullptr) : ToJSON(page.AccessibleProjects.front());
  return j;
}

}  // namespace tidewell::http
