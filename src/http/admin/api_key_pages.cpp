/*
 * Turns the page structs of the API key pages into the ordered JSON that is handed to the
 * templates. A page starts with its PageData members, with kSection passed for the section, and
 * its own fields are added after them. Keys on the list and on a key's own page go through
 * keyStateJSON, which works out their state against the page's Now, so the caller decides the
 * instant. The already-created page gives the plain key, without a state.
 */
#include "http/admin/api_key_pages.h"

#include "http/render/display_text.h"
#include "http/render/record_json.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kSection = "api-keys";

// The tag ids as one attribute value: "3 7".
std::string idList(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (const std::int64_t id : ids) {
    // The space goes in front of an id once something is written, so there is none at either end
    // and an empty list gives "".
    if (!out.empty()) out += ' ';
    out += std::to_string(id);
  }
  return out;
}

std::string reachText(std::size_t reached) {
  if (reached == 0) return "It reaches no project now.";
  if (reached == 1) return "It reaches 1 project now.";
  return "It reaches " + std::to_string(reached) + " projects now.";
}

// Checked compares the mode texts. A submitted mode that is not among allScopeModes() matches none
// of them, so no choice is ticked.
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
  j["CreateToken"] = form.CreateToken;
  j["ScopeModes"] = scopeModeChoices(form.ScopeMode);
  return j;
}

Json ToJSON(const APIKeyProjectChoice& choice) {
  return {{"Project", ToJSON(choice.Project)}, {"Selected", choice.Selected}, {"TagList", idList(choice.TagIDs)}};
}

Json ToJSON(const APIKeyTagChoice& choice) { return {{"Tag", ToJSON(choice.Tag)}, {"Selected", choice.Selected}}; }

Json ToJSON(const APIKeysPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  Json keys = Json::array();
  for (const db::APIKeyListItem& item : page.APIKeys) {
    Json entry = ToJSON(item);
    // Assigned after ToJSON(item), so the key with its state is what stays under "APIKey".
    entry["APIKey"] = keyStateJSON(item.APIKey, page.Now);
    keys.push_back(std::move(entry));
  }
  j["APIKeys"] = std::move(keys);
  return j;
}

Json ToJSON(const APIKeyPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  // Json(nullptr) gives both arms of the conditional one type and writes null for the creation
  // form.
  j["APIKey"] = page.APIKey ? keyStateJSON(*page.APIKey, page.Now) : Json(nullptr);
  j["Form"] = ToJSON(page.Form);
  j["ProjectChoices"] = ListJSON(page.ProjectChoices);
  j["TagChoices"] = ListJSON(page.TagChoices);
  j["AccessibleProjects"] = ListJSON(page.AccessibleProjects);
  j["ToggleAction"] = page.ToggleAction;
  j["ToggleState"] = page.ToggleState;
  j["ToggleLabel"] = page.ToggleLabel;
  j["QuickStartProject"] = page.AccessibleProjects.empty() ? Json(nullptr) : ToJSON(page.AccessibleProjects.front());
  // FormReach counts for the scope in the form, ReachText for the stored key. After a refused
  // update the two can differ on one page.
  j["FormReachesNothing"] = page.FormReach == 0;
  j["ReachText"] = reachText(page.AccessibleProjects.size());
  return j;
}

Json ToJSON(const APIKeyCreatedPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  j["APIKey"] = ToJSON(page.APIKey);
  return j;
}

Json keyStateJSON(const db::APIKey& key, base::Time now) {
  // False for a revoked key, so IsExpired agrees with State: a revoked key past its expiry gives
  // "revoked" and false.
  const bool expired = key.IsActive && key.Expired(now);
  Json j = ToJSON(key);
  if (!key.IsActive) {
    j["State"] = "revoked";
    j["StateLabel"] = "Revoked";
    j["StateBadge"] = "badge--error";
  } else if (expired) {
    j["State"] = "expired";
    j["StateLabel"] = "Expired";
    j["StateBadge"] = "badge--expired";
  } else {
    j["State"] = "active";
    j["StateLabel"] = "Active";
    j["StateBadge"] = "badge--success";
  }
  j["IsExpired"] = expired;
  return j;
}

}  // namespace tidewell::http
