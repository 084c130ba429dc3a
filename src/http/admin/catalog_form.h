// The form that the project and tag pages share: its fields, its JSON form
// and the rule that cleans and checks what was submitted.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "web/request.h"

namespace tidewell::http {

// The create and edit form of a project or a tag.
struct CatalogFormData {
  std::string Action;  // form target
  std::string SubmitLabel;
  std::string Name;
  std::string Slug;
  std::string Description;
  std::string Error;  // message, or empty
};

// The fields in order under their names.
[[nodiscard]] nlohmann::ordered_json ToJSON(const CatalogFormData& form);

// The form with action and submitLabel, holding the submitted "name", "slug"
// and "description" of a parsed form: name and description trimmed; the slug
// is slug::Make of the trimmed slug value, or of the trimmed name when that is
// empty. Error nameRequired when the name is empty, else slugRequired when no
// slug results (punctuation only); the three fields are then all empty.
[[nodiscard]] CatalogFormData readCatalogForm(const web::Request& r, std::string action, std::string submitLabel,
                                              std::string_view nameRequired, std::string_view slugRequired);

}  // namespace tidewell::http
