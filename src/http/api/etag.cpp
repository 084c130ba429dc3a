#include "http/api/etag.h"

#include <array>
#include <charconv>

#include "base/crypto.h"

namespace tidewell::http {

std::string documentETag(std::string_view kind, std::initializer_list<RowStamp> rows) {
  // Two numbers of at most 20 digits per row: one allocation for the source.
  std::string source;
  source.reserve(kind.size() + rows.size() * 44);
  source.append(kind);
  std::array<char, 24> digits{};
  const auto appendNumber = [&](std::int64_t n) {
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
    source.append(digits.data(), end);
  };
  for (const RowStamp& row : rows) {
    source += '\n';
    appendNumber(row.ID);
    source += '@';
    appendNumber(row.UpdatedAt.time_since_epoch().count());
  }
  // 128 bits of the digest keep tags short and still never collide by chance.
  const std::string digest = base::Sha256Hex(source);
  std::string tag;
  tag.reserve(34);
  tag.append("\"").append(std::string_view(digest).substr(0, 32)).append("\"");
  return tag;
}

std::string releaseViewETag(const db::Project& project, const db::Release& release) {
  // Bumped with each change of the members of the release view.
  return documentETag("release-view/2", {{project.ID, project.UpdatedAt}, {release.ID, release.UpdatedAt}});
}

}  // namespace tidewell::http
