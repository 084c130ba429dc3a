#include "http/admin/catalog_form.h"

#include "base/text.h"
#include "slug/slug.h"

namespace tidewell::http {

CatalogFormInput catalogFormInput(std::string_view name, std::string_view slugValue, std::string_view description,
                                  std::string_view nameRequired, std::string_view slugRequired) {
  const std::string_view trimmedName = base::TrimSpace(name);
  const std::string_view trimmedSlug = base::TrimSpace(slugValue);
  std::string slug = slug::Make(trimmedSlug.empty() ? trimmedName : trimmedSlug);
  if (trimmedName.empty()) return {.Name = {}, .Slug = {}, .Description = {}, .Message = std::string(nameRequired)};
  if (slug.empty()) return {.Name = {}, .Slug = {}, .Description = {}, .Message = std::string(slugRequired)};
  return {.Name = std::string(trimmedName),
          .Slug = std::move(slug),
          .Description = std::string(base::TrimSpace(description)),
          .Message = {}};
}

}  // namespace tidewell::http
