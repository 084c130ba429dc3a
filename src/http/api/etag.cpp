#include "http/api/etag.h"

#include "base/crypto.h"

namespace tidewell::http {

std::string documentETag(std::string_view kind, std::initializer_list<RowStamp> rows) {
  std::string source(kind);
  for (const RowStamp& row : rows) {
    source += '\n';
    source += std::to_string(row.ID);
    source += '@';
    source += std::to_string(row.UpdatedAt.time_since_epoch().count());
  }
  // 128 bits of the digest keep tags short and still never collide by chance.
  return "\"" + base::Sha256Hex(source).substr(0, 32) + "\"";
}

std::string releaseViewETag(const db::Project& project, const db::Release& release) {
  // Bumped with each change of the members of the release view.
  return documentETag("release-view/2", {{project.ID, project.UpdatedAt}, {release.ID, release.UpdatedAt}});
}

}  // namespace tidewell::http
