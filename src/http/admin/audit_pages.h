// The data of the "audit" page: the filter form, one page of entries as the
// operator reads them, and the links between pages; and the query that
// selects them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/audit_logs.h"
#include "db/records.h"
#include "http/render/page_data.h"
#include "web/request.h"

namespace tidewell::http {

// The query of the audit page: "action", "actor" ("user:<id>" or
// "key:<id>"), "target_type" with "target_id", and "before" (the cursor).
// Empty values are unset. Errors (the page answers 400 with them): "invalid
// audit action", "invalid audit actor", "invalid audit target" (an unknown
// type, an id that is no positive number, or an id without its type) and
// "invalid audit cursor".
[[nodiscard]] base::Result<db::AuditLogFilter> parseAuditQuery(const web::Request& r);

// The page's address for filter: "/admin/audit", then the set values in the
// order above; "before" only with Cursor::Keep.
enum class Cursor { Drop, Keep };
[[nodiscard]] std::string auditURL(const db::AuditLogFilter& filter, Cursor cursor);

// One option of a filter select.
struct AuditChoice {
  std::string Value;
  std::string Label;
  bool Selected = false;
};

// The filter as the form shows it again.
struct AuditFilterData {
  std::string Action;
  std::string Actor;
  std::string TargetType;
  std::string TargetID;
  bool Active = false;  // some filter is set
};

// One summary member as text: strings as they are, other values as JSON, a
// change as "<from> → <to>".
struct AuditSummaryItem {
  std::string Key;
  std::string Value;
};

// One entry as the list shows it; the Href links filter the list by that
// value, TargetPage opens the target's own admin page ("" when it has none).
struct AuditEntryView {
  std::int64_t ID = 0;
  std::string CreatedAt;
  std::string CreatedAtText;  // formatReadableTime
  std::string ActorLabel;     // the email, the key prefix, or "" for nobody
  std::string ActorHref;
  bool ActorIsKey = false;
  std::string Action;
  std::string ActionHref;
  std::string TargetType;
  std::string TargetID;  // "" when none
  std::string TargetHref;
  std::string TargetPage;
  std::vector<AuditSummaryItem> Summary;
  std::string ClientAddr;
};

// The view of entry.
[[nodiscard]] AuditEntryView auditEntryView(const db::AuditLog& entry);

struct AuditPageData : PageData {
  AuditFilterData Filter;
  std::vector<AuditChoice> ActionChoices;
  std::vector<AuditChoice> ActorChoices;
  std::vector<AuditChoice> TargetTypeChoices;
  std::vector<AuditEntryView> Entries;
  std::string OlderHref;   // "" on the last page
  std::string NewestHref;  // "" on the first page
};

// The form data of filter, with the choices of every select (the actors are
// users, by email, then keys, by name and prefix) marked where they match.
void fillAuditFilter(AuditPageData& page, const db::AuditLogFilter& filter, std::span<const db::User> users,
                     std::span<const db::APIKeyListItem> keys);

// The fields of each record under their names, in order.
[[nodiscard]] nlohmann::ordered_json ToJSON(const AuditChoice& choice);
[[nodiscard]] nlohmann::ordered_json ToJSON(const AuditSummaryItem& item);
[[nodiscard]] nlohmann::ordered_json ToJSON(const AuditEntryView& entry);

// The PageData members (Section "audit" unless set), then the page's own
// fields in order (Filter as an object).
[[nodiscard]] nlohmann::ordered_json ToJSON(const AuditPageData& page);

}  // namespace tidewell::http
