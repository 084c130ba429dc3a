// The data of the tag pages: "tags" and "tag_form" (the creation form, or a
// tag's own page when Tag is set).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/records.h"
#include "http/admin/catalog_form.h"
#include "http/render/page_data.h"

namespace tidewell::http {

struct TagsPageData : PageData {
  std::vector<db::TagListItem> Tags;
};

struct TagFormData : CatalogFormData {
  std::string DeleteAction;  // empty on the creation form
  bool CanDelete = false;    // no project carries the tag
};

struct TagFormPageData : PageData {
  TagFormData Form;
  std::optional<db::Tag> Tag;         // none on the creation form
  std::vector<db::Project> Projects;  // carrying the tag
};

// The CatalogFormData fields, then DeleteAction and CanDelete.
[[nodiscard]] nlohmann::ordered_json ToJSON(const TagFormData& form);

// The PageData members (Section "tags" unless set), then the page's own fields
// in order; an absent Tag is null.
[[nodiscard]] nlohmann::ordered_json ToJSON(const TagsPageData& page);
[[nodiscard]] nlohmann::ordered_json ToJSON(const TagFormPageData& page);

}  // namespace tidewell::http
