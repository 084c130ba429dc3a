/*
 * Serves the admin pages that list, create, edit and delete tags. A form post is parsed, cleaned
 * and checked first; a problem renders the form again with the submitted values and an error.
 * Writes run inside audit::Change, whose callback makes the change through tx and returns the
 * event describing it, or an error. A success redirects with a status code in the query, which the
 * next page turns into a flash message.
 */
#include "http/admin/tags.h"

#include <array>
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

constexpr const char* kEyebrow = "Protected Admin";
constexpr const char* kSlugTaken = "A tag with that slug already exists.";

// Each entry pairs a query code with the flash's kind and text. The codes must match the Status
// and Error values of the redirects below, or the page shows no message.
constexpr std::array<FlashCode, 1> kTagListFlashes{{{"tag-deleted", "success", "Tag deleted."}}};
constexpr std::array<FlashCode, 2> kTagFlashes{{
    {"tag-created", "success", "Tag created. You can now attach it to projects."},
    {"tag-updated", "success", "Tag details updated."},
}};
// Shown for the "error" query, unless "status" names a flash of its own.
constexpr std::array<FlashCode, 1> kTagErrors{{
    {"tag-in-use", "error", "This tag is still attached to one or more projects, so it cannot be deleted yet."},
}};

TagFormData submittedTag(const web::Request& r, std::string action, std::string submitLabel) {
  TagFormData form;
  // The assignment fills just the base part; DeleteAction and CanDelete keep their defaults until
  // tagDetailPageData sets them.
  static_cast<CatalogFormData&>(form) =
      readCatalogForm(r, std::move(action), std::move(submitLabel), "Tag name is required.", "Tag slug is required.");
  return form;
}

constexpr const char* kCreateLabel = "Create tag";

TagFormData creationForm() {
  TagFormData form;
  form.Action = adminURL({.Area = kTagsArea});
  form.SubmitLabel = kCreateLabel;
  return form;
}

}  // namespace

void AdminTags::adminTags(web::Response& w, web::Request& r) const {
  auto tags = store.Tags.List(r.Ctx);
  if (!tags) return pages.serverError(w, r, "tag listing failed", tags.error());
  TagsPageData page{pages.basePageData(r, "Tags", kEyebrow, "Tags",
                                       "Create reusable tags now so projects can be grouped for future access rules "
                                       "and release discovery endpoints."),
                    std::move(*tags)};
  page.Flash = flashFor(kTagListFlashes, r.QueryValue("status"));
  pages.render(w, r, "tags", 200, ToJSON(page));
}

void AdminTags::renderTagFormPage(web::Response& w, const web::Request& r, int status, TagFormData form) const {
  // With no Tag the page is the creation form; the nullopt comes out as null in the JSON.
  const TagFormPageData page{pages.basePageData(r, "New Tag", kEyebrow, "Create Tag",
                                                "Add a reusable label that can be attached to projects from day one "
                                                "and reused later in API key access rules."),
                             std::move(form),
                             std::nullopt,
                             {}};
  pages.render(w, r, "tag_form", status, ToJSON(page));
}

void AdminTags::adminTagNew(web::Response& w, web::Request& r) const { renderTagFormPage(w, r, 200, creationForm()); }

void AdminTags::adminTagCreate(web::Response& w, web::Request& r) const {
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid tag form");
  TagFormData form = submittedTag(r, adminURL({.Area = kTagsArea}), kCreateLabel);
  if (!form.Error.empty()) return renderTagFormPage(w, r, 400, std::move(form));
  // Carries the new id out of the callback to the redirect.
  std::int64_t tagID = 0;
  auto created = audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
    auto tag = tx.Tags.Create(r.Ctx, {.Name = form.Name, .Slug = form.Slug, .Description = form.Description});
    if (!tag) return base::Fail(tag.error());
    tagID = tag->ID;
    return audit::TagCreated(*tag);
  });
  if (!created) {
    // The checks so far look at the text alone; a slug already in use shows up as a conflict from
    // the insert. The user can mend that, so the form comes back with 409 and the submitted
    // values.
    if (!base::Is(created.error(), db::ErrConflict)) {
      return pages.serverError(w, r, "tag creation failed", created.error());
    }
    form.Error = kSlugTaken;
    return renderTagFormPage(w, r, 409, std::move(form));
  }
  web::Redirect(w, r, adminURL({.Area = kTagsArea, .ID = tagID, .Status = "tag-created"}), 303);
}

base::Result<TagFormPageData> AdminTags::tagDetailPageData(const web::Request& r, std::int64_t tagID,
                                                           TagFormData form) const {
  // Read before the form is looked at, so a missing tag fails here whatever was submitted.
  auto tag = store.Tags.GetByID(r.Ctx, tagID);
  if (!tag) return base::Fail(tag.error());
  auto projects = store.Tags.ListProjects(r.Ctx, tagID);
  if (!projects) return base::Fail(projects.error());

  // An empty Action marks a plain view, and the fields are filled from the stored tag. A refused
  // edit arrives with its Action set, so the submitted values stay instead of the stored ones.
  if (form.Action.empty()) {
    TagFormData edit;
    edit.Action = adminURL({.Area = kTagsArea, .ID = tagID});
    edit.SubmitLabel = "Save tag";
    edit.Name = tag->Name;
    edit.Slug = tag->Slug;
    edit.Description = tag->Description;
    edit.Error = std::move(form.Error);
    form = std::move(edit);
  }
  // Set for both kinds of form. CanDelete reflects the list just read; adminTagDelete still has to
  // handle a project attached after the page was shown.
  form.DeleteAction = adminURL({.Area = kTagsArea, .ID = tagID, .Action = "delete"});
  form.CanDelete = projects->empty();
  // Braced initialisers are evaluated left to right, so tag->Name is read before *tag is moved
  // out.
  return TagFormPageData{pages.basePageData(r, tag->Name, kEyebrow, tag->Name,
                                            "Edit this tag and review which projects already use it before "
                                            "preparing future access rules."),
                         std::move(form), std::move(*tag), std::move(*projects)};
}

void AdminTags::renderTagDetailPage(web::Response& w, const web::Request& r, std::int64_t tagID, int status,
                                    TagFormData form, std::optional<FlashMessage> flash) const {
  pages.renderDetailPage(w, r, "tag_form", status, tagDetailPageData(r, tagID, std::move(form)), std::move(flash),
                         "tag page failed");
}

void AdminTags::adminTagDetail(web::Response& w, web::Request& r) const {
  const auto tagID = routeID(r, "tagID");
  if (!tagID) return web::NotFound(w, r);
  std::optional<FlashMessage> flash = flashFor(kTagFlashes, r.QueryValue("status"));
  if (!flash) flash = flashFor(kTagErrors, r.QueryValue("error"));
  // The empty form makes tagDetailPageData show the stored values.
  renderTagDetailPage(w, r, *tagID, 200, {}, std::move(flash));
}

void AdminTags::adminTagUpdate(web::Response& w, web::Request& r) const {
  const auto tagID = routeID(r, "tagID");
  if (!tagID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid tag form");
  TagFormData form = submittedTag(r, adminURL({.Area = kTagsArea, .ID = *tagID}), "Save tag");
  if (!form.Error.empty()) return renderTagDetailPage(w, r, *tagID, 400, std::move(form));
  auto updated = audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
    // Read through the same tx as the update, so the audit event compares the new row with what it
    // was just before the change.
    auto before = tx.Tags.GetByID(r.Ctx, *tagID);
    if (!before) return base::Fail(before.error());
    auto after = tx.Tags.Update(r.Ctx, *tagID, {.Name = form.Name, .Slug = form.Slug, .Description = form.Description});
    if (!after) return base::Fail(after.error());
    return audit::TagUpdated(*before, *after);
  });
  if (!updated) {
    // A tag that is gone, perhaps deleted since the page was opened, is a 404; a conflict means
    // the slug is taken by another tag.
    if (base::Is(updated.error(), db::ErrNotFound)) return web::NotFound(w, r);
    if (!base::Is(updated.error(), db::ErrConflict)) {
      return pages.serverError(w, r, "tag update failed", updated.error());
    }
    form.Error = kSlugTaken;
    return renderTagDetailPage(w, r, *tagID, 409, std::move(form));
  }
  web::Redirect(w, r, adminURL({.Area = kTagsArea, .ID = *tagID, .Status = "tag-updated"}), 303);
}

void AdminTags::adminTagDelete(web::Response& w, web::Request& r) const {
  const auto tagID = routeID(r, "tagID");
  if (!tagID) return web::NotFound(w, r);
  // One transaction: the count of carrying projects and the delete see the same rows.
  auto deleted = audit::Change(store, r.Ctx, &pages.logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
    // Read first because the event needs the tag's data after the row is gone.
    auto tag = tx.Tags.GetByID(r.Ctx, *tagID);
    if (!tag) return base::Fail(tag.error());
    if (auto gone = tx.Tags.Delete(r.Ctx, *tagID); !gone) return base::Fail(gone.error());
    return audit::TagDeleted(*tag);
  });
  if (!deleted) {
    // A conflict here means that projects still carry the tag. The redirect goes back to the tag's
    // own page, where the error code selects the message from kTagErrors.
    if (base::Is(deleted.error(), db::ErrConflict)) {
      return web::Redirect(w, r, adminURL({.Area = kTagsArea, .ID = *tagID, .Error = "tag-in-use"}), 303);
    }
    if (base::Is(deleted.error(), db::ErrNotFound)) return web::NotFound(w, r);
    return pages.serverError(w, r, "tag delete failed", deleted.error());
  }
  // Leads to the list, as the tag's own page no longer exists.
  web::Redirect(w, r, adminURL({.Area = kTagsArea, .Status = "tag-deleted"}), 303);
}

}  // namespace tidewell::http
