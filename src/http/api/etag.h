// Entity tags of the client API's documents, made from what a document is
// built of rather than from its bytes, so that a matching If-None-Match is
// answered without encoding anything.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "db/records.h"

namespace tidewell::http {

// One row a document shows: its id and its updated_at.
struct RowStamp {
  std::int64_t ID = 0;
  base::Time UpdatedAt;
};

// A strong, quoted entity tag: a digest of kind and of each row's id and
// updated_at, in order. kind names the document and its shape; it changes
// with the members of the document, so that a client never keeps a document
// of the earlier shape.
[[nodiscard]] std::string documentETag(std::string_view kind, std::initializer_list<RowStamp> rows);

// The tag of the {"project", "release"} document of releaseView.
[[nodiscard]] std::string releaseViewETag(const db::Project& project, const db::Release& release);

}  // namespace tidewell::http
