// Which projects a scope reaches before it is saved: the visibility rule of
// the API keys repository applied to settings still in a form, so that the
// form can warn about a key that would see nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "db/records.h"

namespace tidewell::apikeys {

// What the visibility rule reads of one project.
struct ProjectScopeFacts {
  std::int64_t ID = 0;
  bool IsActive = false;
  std::vector<std::int64_t> TagIDs;
};

// The ids of the projects, in the order given, that a key with this mode and
// these rules would see: active ones only; all_projects every one; an allow
// list those it names (by project, or by a tag the project carries); a deny
// list the others (an untagged project passes a tag deny list); any other mode
// none. Mirrors APIKeyRepository::ListAccessibleProjects for a stored key.
[[nodiscard]] std::vector<std::int64_t> ReachedProjects(const db::ScopeMode& mode,
                                                        std::span<const ProjectScopeFacts> projects,
                                                        std::span<const std::int64_t> projectIDs,
                                                        std::span<const std::int64_t> tagIDs);

}  // namespace tidewell::apikeys
