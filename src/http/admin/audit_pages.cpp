/*
 * Translates between the audit page's query string, the store's filter and the JSON the page is
 * rendered from. parseAuditQuery turns the query into a filter and auditURL turns a filter back
 * into a link; both use the same parameter names and actor prefixes, so a change to one side needs
 * the same change on the other. auditEntryView builds a row's links through auditURL, and
 * fillAuditFilter marks the choices that match the filter. The functions share no mutable state.
 */
#include "http/admin/audit_pages.h"

#include <algorithm>

#include "audit/trail.h"
#include "base/codec.h"
#include "base/timestamp.h"
#include "http/render/display_text.h"
#include "http/render/record_json.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kSection = "audit";
// Both prefixes serve reading and writing an actor, so changing one makes links that carry the old
// form fail with "invalid audit actor".
constexpr std::string_view kUserActor = "user:";
constexpr std::string_view kKeyActor = "key:";

// The id after prefix in value, when value is prefix and a positive id.
std::optional<std::int64_t> idAfter(std::string_view value, std::string_view prefix) {
  if (!value.starts_with(prefix)) return std::nullopt;
  return base::ParseID(value.substr(prefix.size()));
}

// The reverse of the actor step in parseAuditQuery: ActorUserID 3 gives "user:3". The user id wins
// if both ids are set, and the empty string means that no actor is filtered.
std::string actorValue(const db::AuditLogFilter& filter) {
  if (filter.ActorUserID) return std::string(kUserActor) + std::to_string(*filter.ActorUserID);
  if (filter.ActorAPIKeyID) return std::string(kKeyActor) + std::to_string(*filter.ActorAPIKeyID);
  return "";
}

// Compact output that leaves non-ASCII characters as they are; bytes that are not valid UTF-8 are
// replaced instead of making dump throw.
std::string encoded(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A value as the summary column shows it: strings without quotes.
std::string shown(const Json& value) { return value.is_string() ? value.get<std::string>() : encoded(value); }

std::vector<AuditSummaryItem> summaryItems(const std::string& text) {
  // With exceptions off, bad JSON parses to a discarded value, which is no object. Empty, broken
  // or non-object text therefore ends as a single "summary" item holding the raw text, and the
  // page still renders.
  const Json summary = Json::parse(text, nullptr, false);
  if (!summary.is_object()) return {{"summary", text}};
  std::vector<AuditSummaryItem> items;
  for (const auto& [key, value] : summary.items()) {
    // Only an object with exactly "from" and "to" counts as a change; with a third member it is
    // shown as plain JSON. Both sides of a change go through encoded, so strings keep their quotes
    // and an empty one stays visible as "".
    const bool change = value.is_object() && value.size() == 2 && value.contains("from") && value.contains("to");
    items.push_back({key, change ? encoded(value["from"]) + " → " + encoded(value["to"]) : shown(value)});
  }
  return items;
}

// The admin page of a target, for the kinds that have one.
std::string targetPage(const db::AuditLog& entry) {
  if (!entry.TargetID) return "";
  const std::string id = std::to_string(*entry.TargetID);
  if (entry.TargetType == audit::TargetProject) return "/admin/projects/" + id;
  if (entry.TargetType == audit::TargetTag) return "/admin/tags/" + id;
  if (entry.TargetType == audit::TargetAPIKey) return "/admin/api-keys/" + id;
  return "";
}

}  // namespace

base::Result<db::AuditLogFilter> parseAuditQuery(const web::Request& r) {
  db::AuditLogFilter filter;
  filter.Action = r.QueryValue("action");
  // The empty action passes as "no filter"; another value must be in the known list, so a typing
  // error gives an error and not an empty list.
  if (!filter.Action.empty() && std::ranges::find(audit::kActions, filter.Action) == audit::kActions.end()) {
    return base::Fail("invalid audit action");
  }

  if (const std::string actor = r.QueryValue("actor"); !actor.empty()) {
    // A value cannot start with both prefixes, so at most one id is set. "team:3" and "user:0" set
    // neither and are refused.
    filter.ActorUserID = idAfter(actor, kUserActor);
    filter.ActorAPIKeyID = idAfter(actor, kKeyActor);
    if (!filter.ActorUserID && !filter.ActorAPIKeyID) return base::Fail("invalid audit actor");
  }

  filter.TargetType = r.QueryValue("target_type");
  if (!filter.TargetType.empty() &&
      std::ranges::find(audit::kTargetTypes, filter.TargetType) == audit::kTargetTypes.end()) {
    return base::Fail("invalid audit target");
  }
  if (const std::string id = r.QueryValue("target_id"); !id.empty()) {
    filter.TargetID = base::ParseID(id);
    // An id alone does not say which kind of record it belongs to, so target_id=7 without
    // target_type is refused.
    if (!filter.TargetID || filter.TargetType.empty()) return base::Fail("invalid audit target");
  }

  if (const std::string before = r.QueryValue("before"); !before.empty()) {
    filter.Before = base::ParseID(before);
    // A cursor that cannot be read must fail here; left unset, it would silently show the newest
    // page.
    if (!filter.Before) return base::Fail("invalid audit cursor");
  }
  return filter;
}

std::string auditURL(const db::AuditLogFilter& filter, Cursor cursor) {
  std::vector<std::pair<std::string_view, std::string>> query;
  if (!filter.Action.empty()) query.emplace_back("action", filter.Action);
  if (const std::string actor = actorValue(filter); !actor.empty()) query.emplace_back("actor", actor);
  if (!filter.TargetType.empty()) query.emplace_back("target_type", filter.TargetType);
  if (filter.TargetID) query.emplace_back("target_id", std::to_string(*filter.TargetID));
  if (filter.Before && cursor == Cursor::Keep) query.emplace_back("before", std::to_string(*filter.Before));
  std::string url = "/admin/audit";
  // The first pair follows "?" and the later ones "&"; a filter with nothing set gives the bare
  // path.
  char separator = '?';
  for (const auto& [name, value] : query) {
    url.append(1, separator).append(name).append("=").append(base::PercentEncode(value, base::kFormEncoding));
    separator = '&';
  }
  return url;
}

AuditEntryView auditEntryView(const db::AuditLog& entry) {
  AuditEntryView view;
  view.ID = entry.ID;
  view.CreatedAt = base::formatTimestamp(entry.CreatedAt);
  view.CreatedAtText = formatReadableTime(entry.CreatedAt);
  if (entry.ActorUserID) {
    view.ActorLabel = entry.ActorEmail;
    // Each link in a row starts from a fresh filter with one criterion, so following it replaces
    // the current filter instead of narrowing it.
    view.ActorHref = auditURL({.ActorUserID = entry.ActorUserID}, Cursor::Drop);
  } else if (entry.ActorAPIKeyID) {
    view.ActorLabel = entry.ActorKeyPrefix;
    view.ActorHref = auditURL({.ActorAPIKeyID = entry.ActorAPIKeyID}, Cursor::Drop);
    view.ActorIsKey = true;
  }
  view.Action = entry.Action;
  view.ActionHref = auditURL({.Action = entry.Action}, Cursor::Drop);
  view.TargetType = entry.TargetType;
  if (entry.TargetID) {
    view.TargetID = std::to_string(*entry.TargetID);
    // The type goes along with the id because parseAuditQuery refuses an id without one.
    view.TargetHref = auditURL({.TargetType = entry.TargetType, .TargetID = entry.TargetID}, Cursor::Drop);
  }
  view.TargetPage = targetPage(entry);
  view.Summary = summaryItems(entry.Summary);
  view.ClientAddr = entry.ClientAddr;
  return view;
}

void fillAuditFilter(AuditPageData& page, const db::AuditLogFilter& filter, std::span<const db::User> users,
                     std::span<const db::APIKeyListItem> keys) {
  const std::string actor = actorValue(filter);
  // Active ignores TargetID, which parseAuditQuery accepts only together with a type, and the
  // cursor, which is a position in the list and no filter.
  page.Filter = AuditFilterData{.Action = filter.Action,
                                .Actor = actor,
                                .TargetType = filter.TargetType,
                                .TargetID = filter.TargetID ? std::to_string(*filter.TargetID) : "",
                                .Active = !filter.Action.empty() || !actor.empty() || !filter.TargetType.empty()};

  page.ActionChoices = {{"", "Any action", filter.Action.empty()}};
  for (const std::string_view action : audit::kActions) {
    page.ActionChoices.push_back({std::string(action), std::string(action), action == filter.Action});
  }
  page.ActorChoices = {{"", "Anyone", actor.empty()}};
  for (const db::User& user : users) {
    const std::string value = std::string(kUserActor) + std::to_string(user.ID);
    page.ActorChoices.push_back({value, user.Email, value == actor});
  }
  for (const db::APIKeyListItem& item : keys) {
    const std::string value = std::string(kKeyActor) + std::to_string(item.APIKey.ID);
    page.ActorChoices.push_back(
        {value, "API key " + item.APIKey.Name + " (" + item.APIKey.KeyPrefix + "…)", value == actor});
  }
  // An actor that is no user or key any more (or never was) still shows as the filter.
  if (!actor.empty() && std::ranges::none_of(page.ActorChoices, &AuditChoice::Selected)) {
    // Without this option no choice would be selected, the browser would fall back to "Anyone",
    // and sending the form again would drop the filter. For user:99 the option's value and label
    // are both "user:99".
    page.ActorChoices.push_back({actor, actor, true});
  }
  page.TargetTypeChoices = {{"", "Any target", filter.TargetType.empty()}};
  for (const std::string_view type : audit::kTargetTypes) {
    page.TargetTypeChoices.push_back({std::string(type), std::string(type), type == filter.TargetType});
  }
}

Json ToJSON(const AuditChoice& choice) {
  // The JSON library reads a braced list as an object only when each element is a pair that starts
  // with a string; an element of another shape would turn the result into an array.
  return {{"Value", choice.Value}, {"Label", choice.Label}, {"Selected", choice.Selected}};
}

Json ToJSON(const AuditSummaryItem& item) { return {{"Key", item.Key}, {"Value", item.Value}}; }

Json ToJSON(const AuditEntryView& entry) {
  return {{"ID", entry.ID},
          {"CreatedAt", entry.CreatedAt},
          {"CreatedAtText", entry.CreatedAtText},
          {"ActorLabel", entry.ActorLabel},
          {"ActorHref", entry.ActorHref},
          {"ActorIsKey", entry.ActorIsKey},
          {"Action", entry.Action},
          {"ActionHref", entry.ActionHref},
          {"TargetType", entry.TargetType},
          {"TargetID", entry.TargetID},
          {"TargetHref", entry.TargetHref},
          {"TargetPage", entry.TargetPage},
          {"Summary", ListJSON(entry.Summary)},
          {"ClientAddr", entry.ClientAddr}};
}

Json ToJSON(const AuditPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  j["Filter"] = {{"Action", page.Filter.Action},
                 {"Actor", page.Filter.Actor},
                 {"TargetType", page.Filter.TargetType},
                 {"TargetID", page.Filter.TargetID},
                 {"Active", page.Filter.Active}};
  j["ActionChoices"] = ListJSON(page.ActionChoices);
  j["ActorChoices"] = ListJSON(page.ActorChoices);
  j["TargetTypeChoices"] = ListJSON(page.TargetTypeChoices);
  j["Entries"] = ListJSON(page.Entries);
  j["OlderHref"] = page.OlderHref;
  j["NewestHref"] = page.NewestHref;
  return j;
}

}  // namespace tidewell::http
