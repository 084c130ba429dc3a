// The tag form as submitted, cleaned and checked.
#pragma once

#include <string>
#include <string_view>

#include "db/tags.h"

namespace tidewell::http {

// The cleaned fields, or the first problem for the operator.
struct TagFormInput {
  db::CreateTagParams Params;  // all empty when Message is set
  std::string Message;         // "" when the input is usable
};

// Name and description trimmed; the slug is slug::Make of the trimmed slug
// value, or of the name when that is empty. Messages: "Tag name is required.",
// then "Tag slug is required." (a slug of punctuation only makes no slug).
[[nodiscard]] TagFormInput tagFormInput(std::string_view name, std::string_view slugValue,
                                        std::string_view description);

}  // namespace tidewell::http
