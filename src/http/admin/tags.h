// The tag pages of the admin tree: the list, the creation form and each tag's page.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "db/store.h"
#include "http/admin/pages.h"
#include "http/admin/tag_pages.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// Tag routes answer 404 "404 page not found" for a bad or unknown {tagID};
// form posts redirect (303) with a status code the page shows.
struct AdminTags {
  const AdminPages& pages;
  const db::Store& store;

  // GET /admin/tags: every tag with its project count; flash for "tag-deleted".
  void adminTags(web::Response& w, web::Request& r) const;
  // GET /admin/tags/new: the empty creation form.
  void adminTagNew(web::Response& w, web::Request& r) const;
  // POST /admin/tags: 303 to the new tag's page; 400 for bad input, 409 for a taken slug.
  void adminTagCreate(web::Response& w, web::Request& r) const;
  // GET /admin/tags/{tagID}: the tag's edit form, its projects and, when none
  // carries it, the delete form.
  void adminTagDetail(web::Response& w, web::Request& r) const;
  // POST /admin/tags/{tagID}: 303 to the tag's page; 400 or 409 re-render it.
  void adminTagUpdate(web::Response& w, web::Request& r) const;
  // POST /admin/tags/{tagID}/delete: 303 to the list, or to the tag's page
  // with error=tag-in-use while a project carries it.
  void adminTagDelete(web::Response& w, web::Request& r) const;

 private:
  // The tag's page with form, or the tag's own edit form (keeping form.Error)
  // when form.Action is empty. Errors: the repository's, ErrNotFound included.
  [[nodiscard]] base::Result<TagFormPageData> tagDetailPageData(const web::Request& r, std::int64_t tagID,
                                                                TagFormData form) const;
  // The creation form page with form and status.
  void renderTagFormPage(web::Response& w, const web::Request& r, int status, TagFormData form) const;
  // The tag's page with form, status and flash; 404 or 500 "tag page failed"
  // when it cannot be built.
  void renderTagDetailPage(web::Response& w, const web::Request& r, std::int64_t tagID, int status, TagFormData form,
                           std::optional<FlashMessage> flash = std::nullopt) const;
};

}  // namespace tidewell::http
