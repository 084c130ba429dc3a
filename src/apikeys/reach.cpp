/*
 * Applies a scope mode and its id lists to projects in memory: inactive ones are skipped first,
 * then reaches decides each remaining one by the mode's text.
 */
#include "apikeys/reach.h"

#include <algorithm>

namespace tidewell::apikeys {
namespace {

bool named(std::span<const std::int64_t> ids, std::int64_t id) { return std::ranges::find(ids, id) != ids.end(); }

bool carriesAny(const ProjectScopeFacts& project, std::span<const std::int64_t> tagIDs) {
  // Tags 4 and 7 against rule ids 7 and 9 match through 7; a project without tags matches nothing.
  return std::ranges::any_of(project.TagIDs, [&](std::int64_t tag) { return named(tagIDs, tag); });
}

bool reaches(const db::ScopeMode& mode, const ProjectScopeFacts& project, std::span<const std::int64_t> projectIDs,
             std::span<const std::int64_t> tagIDs) {
  const std::string& m = mode.Value;
  if (m == db::ScopeMode::AllProjects) return true;
  // With no ids named, an allow list reaches nothing and a deny list lets every project through.
  if (m == db::ScopeMode::ProjectAllowList) return named(projectIDs, project.ID);
  if (m == db::ScopeMode::ProjectDenyList) return !named(projectIDs, project.ID);
  if (m == db::ScopeMode::TagAllowList) return carriesAny(project, tagIDs);
  if (m == db::ScopeMode::TagDenyList) return !carriesAny(project, tagIDs);
  return false;
}

}  // namespace

std::vector<std::int64_t> ReachedProjects(const db::ScopeMode& mode, std::span<const ProjectScopeFacts> projects,
                                          std::span<const std::int64_t> projectIDs,
                                          std::span<const std::int64_t> tagIDs) {
  std::vector<std::int64_t> out;
  for (const ProjectScopeFacts& project : projects) {
    if (project.IsActive && reaches(mode, project, projectIDs, tagIDs)) out.push_back(project.ID);
  }
  return out;
}

}  // namespace tidewell::apikeys
