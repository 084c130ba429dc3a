/*
 * Serves one request for the audit listing. The query becomes a filter, the store yields one page
 * of entries, and filter, choices and rows are gathered in one page object before it is rendered.
 * A step that fails answers the request itself and returns, so nothing is rendered after an error.
 */
#include "http/admin/audit_log.h"

#include "http/admin/audit_pages.h"
#include "web/text_error.h"

namespace tidewell::http {

void AdminAudit::adminAudit(web::Response& w, web::Request& r) const {
  auto filter = parseAuditQuery(r);
  if (!filter) return web::TextError(w, 400, filter.error().Message());
  auto entries = store.AuditLogs.List(r.Ctx, *filter);
  if (!entries) return pages.serverError(w, r, "audit listing failed", entries.error());
  auto users = store.Users.List(r.Ctx);
  if (!users) return pages.serverError(w, r, "audit listing failed", users.error());
  auto keys = store.APIKeys.List(r.Ctx);
  if (!keys) return pages.serverError(w, r, "audit listing failed", keys.error());

  AuditPageData page;
  static_cast<PageData&>(page) =
      pages.basePageData(r, "Audit Trail", "Protected Admin", "Audit Trail",
                         "Every change to projects, tags, releases and API keys, and every sign-in, newest first.");
  fillAuditFilter(page, *filter, *users, *keys);
  for (const db::AuditLog& entry : entries->Entries) page.Entries.push_back(auditEntryView(entry));
  // The older page keeps the whole filter and moves only the cursor: NextBefore 51 gives a link
  // with before=51.
  if (entries->NextBefore) {
    db::AuditLogFilter older = *filter;
    older.Before = entries->NextBefore;
    page.OlderHref = auditURL(older, Cursor::Keep);
  }
  // Without a cursor the list already starts at the newest entry, so the link stays empty.
  if (filter->Before) page.NewestHref = auditURL(*filter, Cursor::Drop);
  pages.render(w, r, "audit", 200, ToJSON(page));
}

}  // namespace tidewell::http
