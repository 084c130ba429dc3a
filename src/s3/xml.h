// The few elements read from S3's small XML answers (UploadId, ETag, Error
// Code and Message, the uploads of a listing). A scan for "<Name>" and its
// end tag, not a parser: the answers have a fixed shape, no element we read
// has attributes or children of the same name, and nothing here expands a
// DTD or an external entity.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::s3 {

// The text of the first <tag> element, its character references decoded;
// none when there is no complete element.
[[nodiscard]] std::optional<std::string> XMLText(std::string_view xml, std::string_view tag);

// The raw content of each <tag> element in order (for repeated records).
[[nodiscard]] std::vector<std::string_view> XMLElements(std::string_view xml, std::string_view tag);

}  // namespace tidewell::s3
