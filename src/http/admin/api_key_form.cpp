/*
 * Turns a posted API key form into typed fields, and the key service's errors back into sentences
 * for that form. apiKeyFormDataFromRequest parses the id lists but keeps the expiry as trimmed
 * text, so a form with an empty Error can still hold a bad date. That text has to go through
 * parseAPIKeyExpiration before it is used as a time.
 */
#include "http/admin/api_key_form.h"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "base/codec.h"
#include "base/text.h"
#include "base/timestamp.h"

namespace tidewell::http {
namespace {

std::string trimmed(const web::Request& r, std::string_view name) {
  return std::string(base::TrimSpace(r.FormValue(name)));
}

// Every value of name, body first, then query string.
std::vector<std::string> allValues(const web::Request& r, std::string_view name) {
  std::vector<std::string> values;
  for (const web::FormValues* source : {&r.PostForm(), &r.Query()}) {
    if (auto it = source->find(name); it != source->end()) {
      values.insert(values.end(), it->second.begin(), it->second.end());
    }
  }
  return values;
}

// Digits only: a sign or a space fails. Nothing guards against overflow here; parseDate passes at
// most four digits, so the value stays below 10000.
std::optional<int> digits(std::string_view text) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A calendar date YYYY-MM-DD, exactly that wide, and a real day.
std::optional<base::Time> parseDate(std::string_view text) {
  // The width is tested first, which makes the two index reads and the substr calls below valid.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text.substr(0, 4));
  const auto m = digits(text.substr(5, 2));
  const auto d = digits(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // The digits may still name no real day: 2030-02-30 and month 13 both end here.
  if (!day.ok()) return std::nullopt;
  return base::Time(std::chrono::sys_days(day));
}

}  // namespace

APIKeyFormData apiKeyFormDataFromRequest(const web::Request& r, std::string action, std::string submitLabel) {
  APIKeyFormData form;
  form.Action = std::move(action);
  form.SubmitLabel = std::move(submitLabel);
  form.Name = trimmed(r, "name");
  form.Description = trimmed(r, "description");
  form.ScopeMode = {trimmed(r, "scope_mode")};
  form.ExpiresAt = trimmed(r, "expires_at");
  form.CanDownload = !r.FormValue("can_download").empty();
  form.CanUpload = !r.FormValue("can_upload").empty();
  form.CanDelete = !r.FormValue("can_delete").empty();
  form.CanManageProjects = !r.FormValue("can_manage_projects").empty();

  // The plain fields are filled in before the lists are parsed, so an early return still gives the
  // operator back what they typed.
  auto projectIDs = parseMultiIDList(allValues(r, "project_id"));
  if (!projectIDs) {
    form.Error = "Choose only valid projects.";
    return form;
  }
  form.SelectedProjectIDs = std::move(*projectIDs);
  auto tagIDs = parseMultiIDList(allValues(r, "tag_id"));
  if (!tagIDs) {
    form.Error = "Choose only valid tags.";
    return form;
  }
  form.SelectedTagIDs = std::move(*tagIDs);
  // Tested last, so a bad project or tag is reported ahead of a missing name.
  if (form.Name.empty()) form.Error = "API key name is required.";
  return form;
}

base::Result<std::vector<std::int64_t>> parseMultiIDList(const std::vector<std::string>& values) {
  std::vector<std::int64_t> ids;
  for (const std::string& value : values) {
    const std::string_view text = base::TrimSpace(value);
    // A blank value is no choice rather than a bad one, so it is skipped before ParseID could
    // refuse it.
    if (text.empty()) continue;
    const std::optional<std::int64_t> id = base::ParseID(text);
    if (!id) return base::Fail("invalid id");
    ids.push_back(*id);
  }
  return ids;
}

base::Result<std::optional<base::Time>> parseAPIKeyExpiration(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty()) return std::optional<base::Time>();
  // A bare date has no time or zone, so it fails here and is tried as a date next.
  if (auto instant = base::parseTimestamp(text)) return std::optional<base::Time>(*instant);
  if (auto day = parseDate(text)) return std::optional<base::Time>(*day);
  return base::Fail("invalid expiration");
}

std::string formatOptionalTimestamp(const std::optional<base::Time>& t) {
  return t ? base::formatTimestamp(*t) : std::string();
}

std::string apiKeyUserError(const base::Error& err) {
  // The needles are in lower case because the error text is lowered before the search. They are
  // matched anywhere in it, so a wrapped error is still recognised: "scope mode is required" is
  // found in "api key scope mode is required". The first match wins.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kMessages{{
      {"api key name is required", "API key name is required."},
      {"scope mode is required", "Choose one scope mode."},
      {"select at least one permission", "Select at least one permission."},
      {"foreign key", "One of the selected projects or tags no longer exists."},
  }};
  const std::string text = base::AsciiLower(base::TrimSpace(err.Message()));
  for (const auto& [needle, message] : kMessages) {
    if (text.find(needle) != std::string::npos) return std::string(message);
  }
  return {};
}

}  // namespace tidewell::http
