#include <string>

#include "db/errors.h"
#include "http/handler.h"
#include "http/render/renderer.h"
#include "http/router.h"
#include "http/admin/tag_form_input.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

constexpr const char* kEyebrow = "Protected Admin";
constexpr const char* kSlugTaken = "A tag with that slug already exists.";

std::string tagPath(std::int64_t tagID) { return "/admin/tags/" + std::to_string(tagID); }

std::optional<FlashMessage> tagListFlash(std::string_view status) {
  if (status == "tag-deleted") return FlashMessage{"success", "Tag deleted."};
  return std::nullopt;
}

// The status codes of the tag's own posts win over the delete refusal.
std::optional<FlashMessage> tagDetailFlash(std::string_view status, std::string_view error) {
  if (status == "tag-created") return FlashMessage{"success", "Tag created. You can now attach it to projects."};
  if (status == "tag-updated") return FlashMessage{"success", "Tag details updated."};
  if (error == "tag-in-use") {
    return FlashMessage{"error", "This tag is still attached to one or more projects, so it cannot be deleted yet."};
  }
  return std::nullopt;
}

void renderTagDetailError(const handler& h, web::Response& w, const web::Request& r, const base::Error& err) {
  if (base::Is(err, db::ErrNotFound)) {
    web::TextError(w, 404, "404 page not found");
  } else {
    h.serverError(w, r, "tag page failed", err);
  }
}

TagFormData emptyForm(std::string action, std::string submitLabel) {
  TagFormData form;
  form.Action = std::move(action);
  form.SubmitLabel = std::move(submitLabel);
  return form;
}

TagFormData creationForm() { return emptyForm("/admin/tags", "Create tag"); }

TagFormData editForm(std::int64_t tagID) { return emptyForm(tagPath(tagID), "Save tag"); }

// The form's text fields as cleaned, the message as its error.
void fill(TagFormData& form, const TagFormInput& in) {
  form.Name = in.Params.Name;
  form.Slug = in.Params.Slug;
  form.Description = in.Params.Description;
  form.Error = in.Message;
}

TagFormInput submittedTag(const web::Request& r) {
  return tagFormInput(r.FormValue("name"), r.FormValue("slug"), r.FormValue("description"));
}

}  // namespace

void handler::adminTags(web::Response& w, web::Request& r) const {
  auto tags = store.Tags.List(r.Ctx);
  if (!tags) {
    serverError(w, r, "tag listing failed", tags.error());
    return;
  }
  TagsPageData page{basePageData(r, "Tags", kEyebrow, "Tags",
                                 "Create reusable tags now so projects can be grouped for future access rules and "
                                 "release discovery endpoints."),
                    std::move(*tags)};
  page.Flash = tagListFlash(r.QueryValue("status"));
  renderPageStatus(w, r, logger, renderer, "tags", 200, ToJSON(page));
}

void handler::renderTagFormPage(web::Response& w, const web::Request& r, int status, TagFormData form) const {
  const TagFormPageData page{basePageData(r, "New Tag", kEyebrow, "Create Tag",
                                          "Add a reusable label that can be attached to projects from day one and "
                                          "reused later in API key access rules."),
                             std::move(form),
                             std::nullopt,
                             {}};
  renderPageStatus(w, r, logger, renderer, "tag_form", status, ToJSON(page));
}

void handler::adminTagNew(web::Response& w, web::Request& r) const { renderTagFormPage(w, r, 200, creationForm()); }

void handler::adminTagCreate(web::Response& w, web::Request& r) const {
  if (!r.ParseForm()) {
    web::TextError(w, 400, "invalid tag form");
    return;
  }
  TagFormData form = creationForm();
  const TagFormInput in = submittedTag(r);
  fill(form, in);
  if (!in.Message.empty()) {
    renderTagFormPage(w, r, 400, std::move(form));
    return;
  }
  auto tag = store.Tags.Create(r.Ctx, in.Params);
  if (!tag) {
    if (base::Is(tag.error(), db::ErrConflict)) {
      form.Error = kSlugTaken;
      renderTagFormPage(w, r, 409, std::move(form));
    } else {
      serverError(w, r, "tag creation failed", tag.error());
    }
    return;
  }
  web::Redirect(w, r, tagPath(tag->ID) + "?status=tag-created", 303);
}

base::Result<TagFormPageData> handler::tagDetailPageData(const web::Request& r, std::int64_t tagID,
                                                         TagFormData form) const {
  auto tag = store.Tags.GetByID(r.Ctx, tagID);
  if (!tag) return base::Fail(tag.error());
  auto projects = store.Tags.ListProjects(r.Ctx, tagID);
  if (!projects) return base::Fail(projects.error());

  if (form.Action.empty()) {
    TagFormData edit = editForm(tagID);
    edit.Name = tag->Name;
    edit.Slug = tag->Slug;
    edit.Description = tag->Description;
    edit.Error = std::move(form.Error);
    form = std::move(edit);
  }
  form.DeleteAction = tagPath(tagID) + "/delete";
  form.CanDelete = projects->empty();
  return TagFormPageData{basePageData(r, tag->Name, kEyebrow, tag->Name,
                                      "Edit this tag and review which projects already use it before preparing "
                                      "future access rules."),
                         std::move(form), std::move(*tag), std::move(*projects)};
}

void handler::renderTagDetailPage(web::Response& w, const web::Request& r, std::int64_t tagID, int status,
                                  TagFormData form) const {
  auto page = tagDetailPageData(r, tagID, std::move(form));
  if (!page) {
    renderTagDetailError(*this, w, r, page.error());
    return;
  }
  renderPageStatus(w, r, logger, renderer, "tag_form", status, ToJSON(*page));
}

void handler::adminTagDetail(web::Response& w, web::Request& r) const {
  auto tagID = routeID(r, "tagID");
  if (!tagID) {
    web::NotFound(w, r);
    return;
  }
  auto page = tagDetailPageData(r, *tagID, {});
  if (!page) {
    renderTagDetailError(*this, w, r, page.error());
    return;
  }
  page->Flash = tagDetailFlash(r.QueryValue("status"), r.QueryValue("error"));
  renderPageStatus(w, r, logger, renderer, "tag_form", 200, ToJSON(*page));
}

void handler::adminTagUpdate(web::Response& w, web::Request& r) const {
  auto tagID = routeID(r, "tagID");
  if (!tagID) {
    web::NotFound(w, r);
    return;
  }
  if (!r.ParseForm()) {
    web::TextError(w, 400, "invalid tag form");
    return;
  }
  TagFormData form = editForm(*tagID);
  const TagFormInput in = submittedTag(r);
  fill(form, in);
  if (!in.Message.empty()) {
    renderTagDetailPage(w, r, *tagID, 400, std::move(form));
    return;
  }
  auto updated = store.Tags.Update(
      r.Ctx, *tagID, {.Name = in.Params.Name, .Slug = in.Params.Slug, .Description = in.Params.Description});
  if (!updated) {
    if (base::Is(updated.error(), db::ErrNotFound)) {
      web::NotFound(w, r);
    } else if (base::Is(updated.error(), db::ErrConflict)) {
      form.Error = kSlugTaken;
      renderTagDetailPage(w, r, *tagID, 409, std::move(form));
    } else {
      serverError(w, r, "tag update failed", updated.error());
    }
    return;
  }
  web::Redirect(w, r, tagPath(*tagID) + "?status=tag-updated", 303);
}

void handler::adminTagDelete(web::Response& w, web::Request& r) const {
  auto tagID = routeID(r, "tagID");
  if (!tagID) {
    web::NotFound(w, r);
    return;
  }
  auto deleted = store.Tags.Delete(r.Ctx, *tagID);
  if (!deleted) {
    if (base::Is(deleted.error(), db::ErrConflict)) {
      web::Redirect(w, r, tagPath(*tagID) + "?error=tag-in-use", 303);
    } else if (base::Is(deleted.error(), db::ErrNotFound)) {
      web::NotFound(w, r);
    } else {
      serverError(w, r, "tag delete failed", deleted.error());
    }
    return;
  }
  web::Redirect(w, r, "/admin/tags?status=tag-deleted", 303);
}

}  // namespace tidewell::http
