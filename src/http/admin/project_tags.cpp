// Attaching tags to a project and detaching them.
#include "base/codec.h"
#include "db/errors.h"
#include "http/admin/projects.h"
#include "http/router.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

std::optional<FlashMessage> errorFlash(std::string message) {
  return FlashMessage{.Kind = "error", .Message = std::move(message)};
}

}  // namespace

void AdminProjects::adminProjectAttachTag(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid tag assignment form");
  // Not trimmed: the select only ever sends plain ids.
  const auto tagID = base::ParseID(r.FormValue("tag_id"));
  if (!tagID) {
    return renderProjectDetailPage(w, r, *projectID, 400, {}, {}, errorFlash("Choose a valid tag to attach."));
  }
  if (auto tag = store.Tags.GetByID(r.Ctx, *tagID); !tag) {
    if (!base::Is(tag.error(), db::ErrNotFound)) return pages.serverError(w, r, "tag lookup failed", tag.error());
    return renderProjectDetailPage(w, r, *projectID, 400, {}, {}, errorFlash("Selected tag no longer exists."));
  }
  if (auto attached = store.Projects.AttachTag(r.Ctx, *projectID, *tagID); !attached) {
    return pages.serverError(w, r, "tag assignment failed", attached.error());
  }
  web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = "tag-attached"}), 303);
}

void AdminProjects::adminProjectDetachTag(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  const auto tagID = routeID(r, "tagID");
  if (!tagID) return web::NotFound(w, r);
  if (auto detached = store.Projects.DetachTag(r.Ctx, *projectID, *tagID); !detached) {
    return pages.serverError(w, r, "tag detach failed", detached.error());
  }
  web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = "tag-detached"}), 303);
}

}  // namespace tidewell::http
