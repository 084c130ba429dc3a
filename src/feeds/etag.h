// Strong entity tags for documents made from releases, and If-None-Match (RFC 9110).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tidewell::feeds {

// One release a document is made of.
struct ETagPart {
  std::int64_t releaseID = 0;
  std::string updatedAt;  // the stored updated_at text
};

// A strong entity tag, quoted ("\"<32 hex digits>\""), of the SHA-256 of kind
// and the parts in order. kind names the document and everything else its
// body depends on (route, file, platform, base URL), so different documents
// made of the same releases get different tags.
[[nodiscard]] std::string MakeETag(std::string_view kind, std::span<const ETagPart> parts);

// Whether an If-None-Match field value matches etag, so that a GET answers 304:
// "*" matches, otherwise any member of the comma-separated list compared
// weakly (a "W/" prefix on either side is ignored). Malformed members match nothing.
[[nodiscard]] bool IfNoneMatch(std::string_view fieldValue, std::string_view etag);

}  // namespace tidewell::feeds
