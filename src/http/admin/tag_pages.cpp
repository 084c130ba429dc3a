/*
 * Turns the data of the tag list and tag form pages into JSON, each starting from the shared
 * members and adding its own.
 */
#include "http/admin/tag_pages.h"

#include "http/render/record_json.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kSection = "tags";

}  // namespace

Json ToJSON(const TagFormData& form) {
  // The cast picks the base type's overload; without it this function would call itself without
  // end.
  Json j = ToJSON(static_cast<const CatalogFormData&>(form));
  j["DeleteAction"] = form.DeleteAction;
  j["CanDelete"] = form.CanDelete;
  return j;
}

Json ToJSON(const TagsPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  j["Tags"] = ListJSON(page.Tags);
  return j;
}

Json ToJSON(const TagFormPageData& page) {
  Json j = ToJSON(static_cast<const PageData&>(page), kSection);
  j["Form"] = ToJSON(page.Form);
  j["Tag"] = page.Tag ? ToJSON(*page.Tag) : Json(nullptr);
  j["Projects"] = ListJSON(page.Projects);
  return j;
}

}  // namespace tidewell::http
