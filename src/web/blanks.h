// Header values without the ASCII blanks around them.
#pragma once

#include <string_view>

namespace tidewell::web {

// text without leading and trailing spaces, tabs, CRs and LFs.
[[nodiscard]] std::string_view TrimBlanks(std::string_view text);

}  // namespace tidewell::web
