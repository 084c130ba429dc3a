// Helpers of the project pages: the form input rule, the upload limit shown
// to operators and the flash codes of the project page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/projects.h"
#include "http/render/page_data.h"
#include "web/response.h"

namespace tidewell::http {

// The cleaned values of a project form and the validation message ("" when valid).
struct ProjectInput {
  db::CreateProjectParams Params;
  std::string Error;
};

// Name and description trimmed; the slug is slug::Make of the trimmed slug
// value, or of the trimmed name when that is empty. Messages, in order:
// "Project name is required.", "Project slug is required."; on either all
// three values are empty.
[[nodiscard]] ProjectInput projectFormInput(std::string_view name, std::string_view slugValue,
                                            std::string_view description);

// bytes in MiB, rounded up; 0 for 0 or less.
[[nodiscard]] std::int64_t maxUploadMegabytes(std::int64_t bytes);

// The success flash of a project page status code (compared exactly), or none.
[[nodiscard]] std::optional<FlashMessage> projectDetailFlash(std::string_view status);

}  // namespace tidewell::http
