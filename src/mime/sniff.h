// Content sniffing for bytes of unknown type, after the WHATWG MIME Sniffing
// Standard's rules for an unknown type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell::mime {

// How many leading bytes sniffing looks at.
inline constexpr std::size_t kSniffLength = 512;

// The media type of data (only its first kSniffLength bytes count), scriptable
// types (HTML, XML, PDF) included. Text results carry a charset ("text/plain;
// charset=utf-8"); empty data is text; unknown binary data is
// "application/octet-stream".
[[nodiscard]] std::string SniffContentType(std::string_view data);

}  // namespace tidewell::mime
