// Attaching tags to a project and detaching them.
#include <algorithm>

#include "audit/events.h"
#include "base/codec.h"
#include "db/errors.h"
#include "http/admin/projects.h"
#include "http/audit_actor.h"
#include "http/router.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

// Returns an optional because that is what the last argument of renderProjectDetailPage takes in
// the calls below.
std::optional<FlashMessage> errorFlash(std::string message) {
  return FlashMessage{.Kind = "error", .Message = std::move(message)};
}

// The project's link to the tag, as the tag it names; none without a link.
base::Result<std::optional<db::Tag>> linkedTag(const base::Context& ctx, const db::TxStore& tx, std::int64_t projectID,
                                               std::int64_t tagID) {
  // The result has two levels: a failure means the tags could not be read, while a success holding
  // nothing means the tag is not linked. Callers must test the outer level before the inner one.
  auto tags = tx.Projects.ListTags(ctx, projectID);
  if (!tags) return base::Fail(tags.error());
  const auto link = std::ranges::find(*tags, tagID, &db::Tag::ID);
  if (link == tags->end()) return std::nullopt;
  return *link;
}

}  // namespace

// A missing or malformed choice and a tag deleted in the meantime both show the project page again
// with status 400 and a message. Only the route and form checks answer with a bare error.
void AdminProjects::adminProjectAttachTag(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid tag assignment form");
  // Not trimmed: the select only ever sends plain ids.
  const auto tagID = base::ParseID(r.FormValue("tag_id"));
  if (!tagID) {
    return renderProjectDetailPage(w, r, *projectID, 400, {}, {}, errorFlash("Choose a valid tag to attach."));
  }
  // Looked up before the transaction so that a tag deleted since the page was loaded gets its own
  // message. The audit event later names the tag from this copy.
  auto tag = store.Tags.GetByID(r.Ctx, *tagID);
  if (!tag) {
    if (!base::Is(tag.error(), db::ErrNotFound)) return pages.serverError(w, r, "tag lookup failed", tag.error());
    return renderProjectDetailPage(w, r, *projectID, 400, {}, {}, errorFlash("Selected tag no longer exists."));
  }
  auto attached =
      audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
        // The link is checked inside the transaction, next to the write. Submitting the same tag
        // twice therefore records one event, and both requests end in the redirect.
        auto linked = linkedTag(r.Ctx, tx, *projectID, *tagID);
        if (!linked) return base::Fail(linked.error());
        if (*linked) return std::nullopt;  // attached already: nothing changes
        if (auto stored = tx.Projects.AttachTag(r.Ctx, *projectID, *tagID); !stored) return base::Fail(stored.error());
        return audit::TagAttached(*projectID, *tag);
      });
  if (!attached) return pages.serverError(w, r, "tag assignment failed", attached.error());
  web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = "tag-attached"}), 303);
}

// Here the tag id comes from the path and not from a form field, so a malformed one is a 404 and
// not a message on the page.
void AdminProjects::adminProjectDetachTag(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  const auto tagID = routeID(r, "tagID");
  if (!tagID) return web::NotFound(w, r);
  auto detached =
      audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
        // Looking for the link first gives both the decision and the tag for the audit event;
        // after DetachTag the project's list would no longer contain it.
        auto linked = linkedTag(r.Ctx, tx, *projectID, *tagID);
        if (!linked) return base::Fail(linked.error());
        if (!*linked) return std::nullopt;  // no link: nothing changes
        if (auto stored = tx.Projects.DetachTag(r.Ctx, *projectID, *tagID); !stored) return base::Fail(stored.error());
        // The first dereference opens the result, the second the optional; both were checked
        // above.
        return audit::TagDetached(*projectID, **linked);
      });
  if (!detached) return pages.serverError(w, r, "tag detach failed", detached.error());
  web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = "tag-detached"}), 303);
}

}  // namespace tidewell::http
