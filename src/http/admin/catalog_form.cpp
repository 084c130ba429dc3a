/*
 * Turns a submitted form into a CatalogFormData and a CatalogFormData into JSON. A failed check is
 * not a separate result: it travels in Error beside the empty fields, so a caller has to look at
 * Error before it uses Name or Slug.
 */
#include "http/admin/catalog_form.h"

#include "base/text.h"
#include "slug/slug.h"

namespace tidewell::http {

nlohmann::ordered_json ToJSON(const CatalogFormData& form) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Action"] = form.Action;
  j["SubmitLabel"] = form.SubmitLabel;
  j["Name"] = form.Name;
  j["Slug"] = form.Slug;
  j["Description"] = form.Description;
  j["Error"] = form.Error;
  return j;
}

CatalogFormData readCatalogForm(const web::Request& r, std::string action, std::string submitLabel,
                                std::string_view nameRequired, std::string_view slugRequired) {
  CatalogFormData form{.Action = std::move(action),
                       .SubmitLabel = std::move(submitLabel),
                       .Name = {},
                       .Slug = {},
                       .Description = {},
                       .Error = {}};
  const std::string name = r.FormValue("name");
  const std::string slugValue = r.FormValue("slug");
  const std::string_view trimmedName = base::TrimSpace(name);
  const std::string_view trimmedSlug = base::TrimSpace(slugValue);
  // A slug of spaces counts as missing: with the name "My App" and the slug "  ", the slug is made
  // from "My App". The result can still be empty, hence the second check below.
  std::string slug = slug::Make(trimmedSlug.empty() ? trimmedName : trimmedSlug);
  if (trimmedName.empty()) {
    form.Error = nameRequired;
  } else if (slug.empty()) {
    form.Error = slugRequired;
  } else {
    form.Name = trimmedName;
    form.Slug = std::move(slug);
    form.Description = base::TrimSpace(r.FormValue("description"));
  }
  return form;
}

}  // namespace tidewell::http
