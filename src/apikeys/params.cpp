/*
 * Trims, checks and reduces an operator's key settings. One template serves creation and update,
 * since both types share the fields it touches and the permission getters.
 */
#include "apikeys/params.h"

#include <unordered_set>

#include "base/text.h"

namespace tidewell::apikeys {

namespace {

template <typename P>
base::Result<P> normalize(P params) {
  // Trimmed before the check, so a name of spaces alone counts as missing.
  params.Name = std::string(base::TrimSpace(params.Name));
  params.Description = std::string(base::TrimSpace(params.Description));
  if (params.Name.empty()) return base::Fail("api key name is required");
  if (!params.ScopeMode.Valid()) return base::Fail("api key scope mode is required");
  if (!hasAnyPermission(params)) return base::Fail("select at least one permission");
  auto [projectIDs, tagIDs] = normalizedScopeIDs(params.ScopeMode, params.ProjectIDs, params.TagIDs);
  params.ProjectIDs = std::move(projectIDs);
  params.TagIDs = std::move(tagIDs);
  return params;
}

}  // namespace

base::Result<CreateParams> normalizeCreateParams(CreateParams params) { return normalize(std::move(params)); }

base::Result<UpdateParams> normalizeUpdateParams(UpdateParams params) { return normalize(std::move(params)); }

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> normalizedScopeIDs(
    const db::ScopeMode& mode, std::span<const std::int64_t> projectIDs, std::span<const std::int64_t> tagIDs) {
  // The other kind's ids are dropped even if the caller filled them in, so the lists that come out
  // match the mode.
  if (mode.UsesProjectRules()) return {dedupeIDs(projectIDs), {}};
  if (mode.UsesTagRules()) return {{}, dedupeIDs(tagIDs)};
  return {};
}

std::vector<std::int64_t> dedupeIDs(std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    // insert reports whether id is new: 5, 0, 5, 2 comes out as 5, 2.
    if (id > 0 && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

}  // namespace tidewell::apikeys
