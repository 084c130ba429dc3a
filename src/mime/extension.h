// Media types known by file extension.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::mime {

// The media type for a file extension with its leading dot (".css"), compared
// without regard to case; "" when unknown. Text types carry "; charset=utf-8".
[[nodiscard]] std::string TypeByExtension(std::string_view extension);

}  // namespace tidewell::mime
