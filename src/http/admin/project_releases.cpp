// The release actions of the project page: withdraw, restore, delete and the
// release notes edit.
#include <optional>
#include <string>
#include <utility>

#include "audit/events.h"
#include "db/errors.h"
#include "http/admin/projects.h"
#include "http/audit_actor.h"
#include "http/router.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {

// Finds the release named by the route and checks that it belongs to projectID. On an empty result
// the response has already been written, so callers must return at once and write nothing more.
std::optional<db::Release> AdminProjects::projectRelease(web::Response& w, web::Request& r,
                                                         std::int64_t projectID) const {
  const auto releaseID = routeID(r, "releaseID");
  if (!releaseID) {
    web::NotFound(w, r);
    return std::nullopt;
  }
  auto release = store.Releases.GetByID(r.Ctx, *releaseID);
  // Another project's release is not reachable through this project's page.
  if (release && release->ProjectID == projectID) return std::move(*release);
  // Two cases share the 404 below: no such release, and a release that exists under another
  // project. Only a lookup that failed for a different reason becomes a server error.
  if (!release && !base::Is(release.error(), db::ErrNotFound)) {
    pages.serverError(w, r, "release lookup failed", release.error());
  } else {
    web::NotFound(w, r);
  }
  return std::nullopt;
}

// Does the work of both withdraw and restore; active is the state to reach. The lookup before the
// transaction settles ownership and 404s, while the one inside it decides whether there is
// anything to change.
void AdminProjects::setReleaseActive(web::Response& w, web::Request& r, bool active) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  const auto release = projectRelease(w, r, *projectID);
  if (!release) return;
  auto set = audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
    // Read again in the transaction: a release already in that state (by a
    // concurrent request too) changes nothing and records nothing.
    auto current = tx.Releases.GetByID(r.Ctx, release->ID);
    if (!current) return base::Fail(current.error());
    // An empty result is a success, so a repeated withdraw still ends in the same redirect as the
    // first.
    if (current->IsActive == active) return std::nullopt;
    if (auto done = tx.Releases.SetActive(r.Ctx, release->ID, active); !done) return base::Fail(done.error());
    // The project is read only because the audit event names it. current was fetched before
    // SetActive, so the event receives the release as it stood before the switch.
    auto project = tx.Projects.GetByID(r.Ctx, *projectID);
    if (!project) return base::Fail(project.error());
    return audit::ReleaseChanged(active ? audit::ReleaseRestore : audit::ReleaseWithdraw, *project, *current);
  });
  // The release can vanish between projectRelease and the transaction; that shows up here as
  // ErrNotFound and gives the same 404 as an unknown id.
  if (!set) {
    if (base::Is(set.error(), db::ErrNotFound)) return web::NotFound(w, r);
    return pages.serverError(w, r, "release state change failed", set.error());
  }
  web::Redirect(
      w, r,
      adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = active ? "release-restored" : "release-withdrawn"}),
      303);
}

void AdminProjects::adminReleaseWithdraw(web::Response& w, web::Request& r) const { setReleaseActive(w, r, false); }

void AdminProjects::adminReleaseRestore(web::Response& w, web::Request& r) const { setReleaseActive(w, r, true); }

void AdminProjects::adminReleaseDelete(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  const auto release = projectRelease(w, r, *projectID);
  if (!release) return;
  // Goes through the releases member and not through audit::Change as the other actions do, so the
  // actor is handed over with the call. A release deleted by another request after the lookup ends
  // as a 404.
  if (auto deleted = releases.Delete(r.Ctx, *release, auditActor(r)); !deleted) {
    if (base::Is(deleted.error(), db::ErrNotFound)) return web::NotFound(w, r);
    return pages.serverError(w, r, "release delete failed", deleted.error());
  }
  web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = "release-deleted"}), 303);
}

// Checks run from cheap to costly: route id, form, ownership, then the text itself. Rejected text
// shows the project page again with status 400 and the validator's message, and no transaction is
// opened.
void AdminProjects::adminReleaseNotes(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid release notes form");
  const auto release = projectRelease(w, r, *projectID);
  if (!release) return;
  const std::string notes = r.FormValue("release_notes");
  if (auto valid = releases::ValidateReleaseNotes(notes); !valid) {
    return renderProjectDetailPage(w, r, *projectID, 400, {}, {},
                                   FlashMessage{.Kind = "error", .Message = valid.error().Message()});
  }
  auto saved = audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
    // Writes first and reads back, because the stored text can differ from the submitted one:
    // surrounding whitespace is gone after saving. The comparison below is therefore between two
    // stored texts, and the event gets the release from before and after the edit.
    if (auto done = tx.Releases.UpdateNotes(r.Ctx, release->ID, notes); !done) return base::Fail(done.error());
    auto after = tx.Releases.GetByID(r.Ctx, release->ID);
    if (!after) return base::Fail(after.error());
    // Notes saved as they were change nothing and record nothing.
    if (after->ReleaseNotes == release->ReleaseNotes) return std::nullopt;
    auto project = tx.Projects.GetByID(r.Ctx, *projectID);
    if (!project) return base::Fail(project.error());
    return audit::ReleaseNotesUpdated(*project, *release, *after);
  });
  if (!saved) {
    if (base::Is(saved.error(), db::ErrNotFound)) return web::NotFound(w, r);
    return pages.serverError(w, r, "release notes update failed", saved.error());
  }
  web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = "release-notes-saved"}), 303);
}

}  // namespace tidewell::http
