// The data of the API key pages: "api_keys" and "api_key_form" (the creation
// form, or a key's own page when APIKey is set).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/records.h"
#include "http/render/page_data.h"

namespace tidewell::http {

struct APIKeysPageData : PageData {
  std::vector<db::APIKeyListItem> APIKeys;
  base::Time Now{};  // when the keys' states are shown for (expiry)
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
  std::string Error;             // message, or empty
  std::string RevealKey;         // the raw key, only in the answer that created it
  std::string CreateToken = {};  // the creation form's one-time token
};

struct APIKeyProjectChoice {
  db::Project Project;
  bool Selected = false;
  std::vector<std::int64_t> TagIDs = {};  // the tags the project carries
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
  std::size_t FormReach = 0;  // active projects the form's scope reaches
  base::Time Now{};           // when the key's state is shown for (expiry)
};

// The answer to a creation form posted again: the key its first post made.
struct APIKeyCreatedPageData : PageData {
  db::APIKey APIKey;
};

// The fields in order (ScopeMode as its text), then ScopeModes: one object
// {Value, Label, Hint, Checked} per scope mode in offering order, Checked
// for the form's mode, so the template can tick the right choice.
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeyFormData& form);

// {"Project", "Selected", "TagList"} (the tag ids separated by spaces) and
// {"Tag", "Selected"}.
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeyProjectChoice& choice);
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeyTagChoice& choice);

// The PageData members (Section "api-keys" unless set), then APIKeys, each
// key with its state at Now added (keyStateJSON).
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeysPageData& page);

// The PageData members, then the page's own fields in order (an absent APIKey
// is null, a present one with its state at Now), then QuickStartProject: the
// first of AccessibleProjects (null when there is none), the project the
// page's client quick start asks for; FormReachesNothing (FormReach is 0) and
// ReachText, how many projects the stored key reaches now, for people.
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeyPageData& page);

// The PageData members, then APIKey.
[[nodiscard]] nlohmann::ordered_json ToJSON(const APIKeyCreatedPageData& page);

// ToJSON(key) with State ("active", "expired" or "revoked": a revoked key is
// revoked whatever its expiry), StateLabel ("Active", "Expired", "Revoked"),
// StateBadge (its badge class) and IsExpired (State is "expired").
[[nodiscard]] nlohmann::ordered_json keyStateJSON(const db::APIKey& key, base::Time now);

}  // namespace tidewell::http
