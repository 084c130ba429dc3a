#include "http/admin/projects.h"

#include <string>

#include "db/errors.h"
#include "http/admin/catalog_form.h"
#include "http/handler.h"
#include "http/render/renderer.h"
#include "http/router.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

constexpr const char* kSlugTaken = "A project with that slug already exists.";

std::string projectPath(std::int64_t projectID) { return "/admin/projects/" + std::to_string(projectID); }

// The form's Action, SubmitLabel and the cleaned values of input.
ProjectFormData formWith(std::string action, std::string submitLabel, const ProjectInput& input) {
  return ProjectFormData{.Action = std::move(action),
                         .SubmitLabel = std::move(submitLabel),
                         .Name = input.Params.Name,
                         .Slug = input.Params.Slug,
                         .Description = input.Params.Description,
                         .Error = input.Error};
}

ProjectInput inputOf(const web::Request& r) {
  return projectFormInput(r.FormValue("name"), r.FormValue("slug"), r.FormValue("description"));
}

}  // namespace

ProjectInput projectFormInput(std::string_view name, std::string_view slugValue, std::string_view description) {
  CatalogFormInput in =
      catalogFormInput(name, slugValue, description, "Project name is required.", "Project slug is required.");
  return {.Params = {.Name = std::move(in.Name), .Slug = std::move(in.Slug), .Description = std::move(in.Description)},
          .Error = std::move(in.Message)};
}

void handler::adminProjects(web::Response& w, web::Request& r) const {
  auto projects = store.Projects.List(r.Ctx);
  if (!projects) return serverError(w, r, "project listing failed", projects.error());
  ProjectsPageData page;
  static_cast<PageData&>(page) =
      basePageData(r, "Projects", "Protected Admin", "Projects",
                   "Create projects, update their metadata, archive them when needed, and open each project to "
                   "manage tags and release uploads.");
  page.Projects = std::move(*projects);
  renderPageStatus(w, r, logger, renderer, "projects", 200, ToJSON(page));
}

void handler::renderProjectFormPage(web::Response& w, const web::Request& r, int status, ProjectFormData form) const {
  ProjectFormPageData page;
  static_cast<PageData&>(page) =
      basePageData(r, "New Project", "Protected Admin", "Create Project",
                   "Add a new update stream with a stable slug so future releases and API access rules can target "
                   "it reliably.");
  page.Form = std::move(form);
  renderPageStatus(w, r, logger, renderer, "project_form", status, ToJSON(page));
}

void handler::adminProjectNew(web::Response& w, web::Request& r) const {
  ProjectFormData form;
  form.Action = "/admin/projects";
  form.SubmitLabel = "Create project";
  renderProjectFormPage(w, r, 200, std::move(form));
}

void handler::adminProjectCreate(web::Response& w, web::Request& r) const {
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid project form");
  const ProjectInput input = inputOf(r);
  ProjectFormData form = formWith("/admin/projects", "Create project", input);
  if (!input.Error.empty()) return renderProjectFormPage(w, r, 400, std::move(form));

  auto created = store.Projects.Create(r.Ctx, input.Params);
  if (!created) {
    if (!base::Is(created.error(), db::ErrConflict)) {
      return serverError(w, r, "project creation failed", created.error());
    }
    form.Error = kSlugTaken;
    return renderProjectFormPage(w, r, 409, std::move(form));
  }
  web::Redirect(w, r, projectPath(created->ID) + "?status=project-created", 303);
}

void handler::adminProjectUpdate(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid project form");
  const ProjectInput input = inputOf(r);
  ProjectFormData form = formWith(projectPath(*projectID), "Save project", input);
  if (!input.Error.empty()) return renderProjectDetailPage(w, r, *projectID, 400, std::move(form), {});

  auto updated = store.Projects.Update(
      r.Ctx, *projectID,
      {.Name = input.Params.Name, .Slug = input.Params.Slug, .Description = input.Params.Description});
  if (!updated) {
    if (base::Is(updated.error(), db::ErrNotFound)) return web::NotFound(w, r);
    if (!base::Is(updated.error(), db::ErrConflict)) return serverError(w, r, "project update failed", updated.error());
    form.Error = kSlugTaken;
    return renderProjectDetailPage(w, r, *projectID, 409, std::move(form), {});
  }
  web::Redirect(w, r, projectPath(*projectID) + "?status=project-updated", 303);
}

void handler::adminProjectArchive(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid archive form");
  const std::string state = r.FormValue("state");
  bool active = false;
  std::string code;
  if (state == "archive") {
    code = "project-archived";
  } else if (state == "restore") {
    active = true;
    code = "project-restored";
  } else {
    return web::TextError(w, 400, "invalid archive action");
  }
  auto set = store.Projects.SetActive(r.Ctx, *projectID, active);
  if (!set) {
    if (base::Is(set.error(), db::ErrNotFound)) return web::NotFound(w, r);
    return serverError(w, r, "project archive failed", set.error());
  }
  web::Redirect(w, r, projectPath(*projectID) + "?status=" + code, 303);
}

}  // namespace tidewell::http
