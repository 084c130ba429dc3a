/*
 * Turns the raw text of the tag form into trimmed parameters, or into a message when the name or
 * slug is missing.
 */
#include "http/tag_form_input.h"

#include "base/text.h"
#include "slug/slug.h"

namespace tidewell::http {

TagFormInput tagFormInput(std::string_view name, std::string_view slugValue, std::string_view description) {
  const std::string_view trimmedName = base::TrimSpace(name);
  const std::string_view trimmedSlug = base::TrimSpace(slugValue);
  // A typed slug is normalised too; a blank one is derived from the name.
  std::string slug = slug::Make(trimmedSlug.empty() ? trimmedName : trimmedSlug);
  if (trimmedName.empty()) return {.Params = {}, .Message = "Tag name is required."};
  // Reached when slug::Make leaves nothing of the text.
  if (slug.empty()) return {.Params = {}, .Message = "Tag slug is required."};
  return {.Params = {.Name = std::string(trimmedName),
                     .Slug = std::move(slug),
                     .Description = std::string(base::TrimSpace(description))},
          .Message = ""};
}

}  // namespace tidewell::http
