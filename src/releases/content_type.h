// The media type stored with an uploaded artifact.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::releases {

// What the artifact's content says it is, trusted over the client: the sniffed
// type of head (its first 512 bytes count) unless sniffing only finds
// "application/octet-stream"; then the client's declared type, lower-cased and
// without parameters, when it parses as type/subtype; else
// "application/octet-stream". A sniffed type keeps its parameters
// ("text/plain; charset=utf-8").
[[nodiscard]] std::string detectContentType(std::string_view head, std::string_view declared);

}  // namespace tidewell::releases
