// The project list, the creation form and the project posts but the upload.
#include "http/admin/projects.h"

#include <string>

#include "audit/events.h"
#include "db/errors.h"
#include "http/admin/catalog_form.h"
#include "http/audit_actor.h"
#include "http/router.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

// Shared by create and update, which show it with status 409 when the store reports a conflict.
constexpr const char* kSlugTaken = "A project with that slug already exists.";

// Reads the form for both create and update, which differ only in target and button label. A
// problem is reported through the form's Error and not by a return value, so callers must check it
// before storing anything.
ProjectFormData submittedProject(const web::Request& r, std::string action, std::string submitLabel) {
  return readCatalogForm(r, std::move(action), std::move(submitLabel), "Project name is required.",
                         "Project slug is required.");
}

}  // namespace

void AdminProjects::adminProjects(web::Response& w, web::Request& r) const {
  auto projects = store.Projects.List(r.Ctx);
  if (!projects) return pages.serverError(w, r, "project listing failed", projects.error());
  ProjectsPageData page;
  // The cast assigns only the base part of the page, leaving the page's own members to be filled
  // in afterwards.
  static_cast<PageData&>(page) =
      pages.basePageData(r, "Projects", "Protected Admin", "Projects",
                         "Create projects, update their metadata, archive them when needed, and open each project to "
                         "manage tags and release uploads.");
  page.Projects = std::move(*projects);
  pages.render(w, r, "projects", 200, ToJSON(page));
}

// Used for the first, empty form with status 200 and for a refused creation with 400 or 409. The
// form passed in is shown as it is, so what the user typed and the error come back together.
void AdminProjects::renderProjectFormPage(web::Response& w, const web::Request& r, int status,
                                          ProjectFormData form) const {
  ProjectFormPageData page;
  static_cast<PageData&>(page) =
      pages.basePageData(r, "New Project", "Protected Admin", "Create Project",
                         "Add a new update stream with a stable slug so future releases and API access rules can "
                         "target it reliably.");
  page.Form = std::move(form);
  pages.render(w, r, "project_form", status, ToJSON(page));
}

void AdminProjects::adminProjectNew(web::Response& w, web::Request& r) const {
  ProjectFormData form;
  // The new form posts to the project list's own URL, which is adminURL without an ID;
  // adminProjectCreate sets the same target when it has to show the form again.
  form.Action = adminURL({.Area = kProjectsArea});
  form.SubmitLabel = "Create project";
  renderProjectFormPage(w, r, 200, std::move(form));
}

// A refused form goes back to the creation page, since there is no project page yet; a stored one
// redirects to the new project with 303, so that reloading does not post again.
void AdminProjects::adminProjectCreate(web::Response& w, web::Request& r) const {
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid project form");
  ProjectFormData form = submittedProject(r, adminURL({.Area = kProjectsArea}), "Create project");
  if (!form.Error.empty()) return renderProjectFormPage(w, r, 400, std::move(form));

  // Declared outside the lambda and captured by reference, because the id is known only inside the
  // transaction but needed for the redirect. It is set before the event is built, so it holds the
  // new id on success.
  std::int64_t projectID = 0;
  auto created = audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
    auto project = tx.Projects.Create(r.Ctx, {.Name = form.Name, .Slug = form.Slug, .Description = form.Description});
    if (!project) return base::Fail(project.error());
    projectID = project->ID;
    return audit::ProjectCreated(*project);
  });
  if (!created) {
    // A conflict is the one failure the user can correct, by choosing another slug. The form was
    // only read in the transaction, not moved from, so it still holds all submitted values here.
    if (!base::Is(created.error(), db::ErrConflict)) {
      return pages.serverError(w, r, "project creation failed", created.error());
    }
    form.Error = kSlugTaken;
    return renderProjectFormPage(w, r, 409, std::move(form));
  }
  web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = projectID, .Status = "project-created"}), 303);
}

// Works like the creation, but a refused form is shown on the project's detail page with the
// submitted values in place of the stored ones.
void AdminProjects::adminProjectUpdate(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid project form");
  ProjectFormData form = submittedProject(r, adminURL({.Area = kProjectsArea, .ID = *projectID}), "Save project");
  if (!form.Error.empty()) return renderProjectDetailPage(w, r, *projectID, 400, std::move(form), {});

  auto updated = audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
    // Read in the same transaction and ahead of the update, because the audit event takes the
    // project in both states. An unknown project also ends here, before any write.
    auto before = tx.Projects.GetByID(r.Ctx, *projectID);
    if (!before) return base::Fail(before.error());
    auto after =
        tx.Projects.Update(r.Ctx, *projectID, {.Name = form.Name, .Slug = form.Slug, .Description = form.Description});
    if (!after) return base::Fail(after.error());
    return audit::ProjectUpdated(*before, *after);
  });
  if (!updated) {
    // Not found is tested first, then anything that is not a conflict. What is left below is the
    // slug conflict, answered with 409.
    if (base::Is(updated.error(), db::ErrNotFound)) return web::NotFound(w, r);
    if (!base::Is(updated.error(), db::ErrConflict)) {
      return pages.serverError(w, r, "project update failed", updated.error());
    }
    form.Error = kSlugTaken;
    return renderProjectDetailPage(w, r, *projectID, 409, std::move(form), {});
  }
  web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = "project-updated"}), 303);
}

// One handler for both directions; the form field "state" picks which. The other posts of a
// project follow the same path of route id, form, transaction and redirect.
void AdminProjects::adminProjectArchive(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid archive form");
  // Ties each accepted word to a flag and a status: "archive" leads to an inactive project and the
  // status project-archived, "restore" to an active one and project-restored. For any other word
  // there is no change to make, and the request ends with 400.
  const auto change =
      readSwitch({.Off = "archive", .OffStatus = "project-archived", .On = "restore", .OnStatus = "project-restored"},
                 r.FormValue("state"));
  if (!change) return web::TextError(w, 400, "invalid archive action");
  auto set = audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
    // Read before SetActive, so the event describes the project as it was before the switch, and a
    // project that does not exist fails here and becomes the 404 below.
    auto project = tx.Projects.GetByID(r.Ctx, *projectID);
    if (!project) return base::Fail(project.error());
    auto stored = tx.Projects.SetActive(r.Ctx, *projectID, change->Active);
    if (!stored) return base::Fail(stored.error());
    return change->Active ? audit::ProjectRestored(*project) : audit::ProjectArchived(*project);
  });
  if (!set) {
    if (base::Is(set.error(), db::ErrNotFound)) return web::NotFound(w, r);
    return pages.serverError(w, r, "project archive failed", set.error());
  }
  web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = change->Status}), 303);
}

}  // namespace tidewell::http
