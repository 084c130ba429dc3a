/*
 * Runs the tag form's text through the shared catalog form cleaning with tag wording, then moves
 * the cleaned fields and the message into the tag's types.
 */
#include "http/admin/tag_form_input.h"

#include "http/admin/catalog_form.h"

namespace tidewell::http {

TagFormInput tagFormInput(std::string_view name, std::string_view slugValue, std::string_view description) {
  CatalogFormInput in =
      catalogFormInput(name, slugValue, description, "Tag name is required.", "Tag slug is required.");
  return {.Params = {.Name = std::move(in.Name), .Slug = std::move(in.Slug), .Description = std::move(in.Description)},
          .Message = std::move(in.Message)};
}

}  // namespace tidewell::http
