// The data of the API key pages: "api_keys" and "api_key_form" (the creation
// form, or a key's own page when APIKey is set).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/records.h"
#include "http/render/page_data.h"

namespace tidewell::http {

struct APIKeysPageData : PageData {
  std::vector<db::APIKeyListItem> APIKeys;
};

struct APIKeyFormData {
  std::string Action;
  std::string SubmitLabel;
  std::string Name;
  std::string Description;
  db::ScopeMode ScopeMode;
  std::string ExpiresAt;  // as typed, or the stored expiry as timestamp text
  bool CanDownload = false;
  bool CanUpload = false;
  bool CanDelete = false;
  bool CanManageProjects = false;
  std::vector<std::int64_t> SelectedProjectIDs;
  std::vector<std::int64_t> SelectedTagIDs;
  std::string Error;      // message, or empty
  std::string RevealKey;  // the raw key, only in the answer that created it
};

struct APIKeyProjectChoice {
  db::Project Project;
  bool Selected = false;
};

struct APIKeyTagChoice {
  db::Tag Tag;
  bool Selected = false;
};

struct APIKeyPageData : PageData {
  std::optional<db::APIKey> APIKey;  // none on the creation form
  APIKeyFormData Form;
  std::vector<APIKeyProjectChoice> ProjectChoices;
  std::vector<APIKeyTagChoice> TagChoices;
  std::vector<db::Project> AccessibleProjects;  // the preview
  std::string ToggleAction;
  std::string ToggleState;  // "revoke" or "activate"
  std::string ToggleLabel;
};

// The fields in order (ScopeMode as its text), then ScopeModes: one object
// {Value, Label, Hint, Checked} per scope mode in offering order, Checked
// for the form's mode, so the template can tick the right choice.
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeyFormData& form);

// {"Project", "Selected"} and {"Tag", "Selected"}.
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeyProjectChoice& choice);
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeyTagChoice& choice);

// The PageData members (Section "api-keys" unless set), then the page's own
// fields in order (an absent APIKey is null).
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeysPageData& page);

// As above, then QuickStartProject: the first of AccessibleProjects (null when
// there is none), the project the page's client quick start asks for.
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeyPageData& page);

}  // namespace tidewell::http
