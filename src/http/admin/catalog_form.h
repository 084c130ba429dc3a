// The rule that the project and tag forms share for their three fields.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::http {

struct CatalogFormInput {
  std::string Name;
  std::string Slug;
  std::string Description;
  std::string Message;  // "" when the input is usable; the three fields are then all empty
};

// Name and description trimmed; the slug is slug::Make of the trimmed slug
// value, or of the trimmed name when that is empty. nameRequired when the
// name is empty, else slugRequired when no slug results (punctuation only).
[[nodiscard]] CatalogFormInput catalogFormInput(std::string_view name, std::string_view slugValue,
                                                std::string_view description, std::string_view nameRequired,
                                                std::string_view slugRequired);

}  // namespace tidewell::http
