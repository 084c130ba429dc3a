// Content negotiation on the Accept header.
#pragma once

#include <string_view>

namespace tidewell::web {

// Whether accept names mediaType itself (not through a wildcard) with a
// quality above 0 and no entry of the header has a higher quality. An absent
// header, "*/*" or an unparsable quality for mediaType prefer nothing.
// Compared without regard to ASCII case.
[[nodiscard]] bool AcceptPrefers(std::string_view accept, std::string_view mediaType);

}  // namespace tidewell::web
