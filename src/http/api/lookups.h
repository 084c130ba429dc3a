// How the client API routes find the project or release a request names,
// hiding everything the key may not see.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "apikeys/service.h"
#include "base/error.h"
#include "db/records.h"
#include "db/store.h"
#include "web/request.h"

namespace tidewell::http {

// A release a key may see, with its project.
struct accessibleRelease {
  db::Project Project;
  db::Release Release;
};

// Both lookups below run their statements as one reading visit of the
// database (see Database::VisitReading), or as part of the caller's visit.

// Whether a release lookup finds withdrawn (inactive) releases.
enum class WithdrawnReleases { Hidden, Found };

// The active project of the route's projectSlug that key may see. ErrNotFound
// for a blank, unknown, archived or hidden one; the lookup's own errors
// unchanged; "check project access: %w".
[[nodiscard]] base::Result<db::Project> accessibleProjectBySlug(const web::Request& r, const db::Store& store,
                                                                const apikeys::Service& apiKeys, const db::APIKey& key);

// The release of the route's releaseID and its project, when the project is
// active and key may see it, and the release is active unless withdrawn is
// Found. errInvalidReleaseID for an id that is not a positive integer;
// ErrNotFound for a missing or hidden one; the lookups' own errors unchanged;
// "check release project access: %w".
[[nodiscard]] base::Result<accessibleRelease> accessibleReleaseByID(
    const web::Request& r, const db::Store& store, const apikeys::Service& apiKeys, const db::APIKey& key,
    WithdrawnReleases withdrawn = WithdrawnReleases::Hidden);

// The platform that ?platform= asks for: none when the parameter is absent,
// else its first value ("" asks for the empty platform). False when that is
// not a valid platform.
[[nodiscard]] std::expected<std::optional<std::string>, bool> platformQuery(const web::Request& r);

}  // namespace tidewell::http
