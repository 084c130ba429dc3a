// The catalogue: projects, tags and the links between them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"
#include "db/records.h"
#include "db/tags.h"

namespace tidewell::db {

// Name, slug and description are stored with surrounding white space removed.
struct CreateProjectParams {
  std::string Name;
  std::string Slug;
  std::string Description;
};

struct UpdateProjectParams {
  std::string Name;
  std::string Slug;
  std::string Description;
};

// One tag carried by one project.
struct ProjectTagLink {
  std::int64_t ProjectID = 0;
  std::int64_t TagID = 0;
  bool operator==(const ProjectTagLink&) const = default;
};

// Reads and writes projects and their tag links. A taken slug on Create or
// Update gives an error that tests as ErrConflict and carries the wrapped
// SQLite failure.
class ProjectRepository {
 public:
  ProjectRepository() = default;
  explicit ProjectRepository(querier& on) : q(&on) {}

  // Every project, archived included, with its tag count and its count of
  // active releases. Active first, then updated_at, created_at (newest first),
  // then name ignoring ASCII case. Errors: "query projects: %w",
  // "scan project list item: %w", "iterate projects: %w".
  [[nodiscard]] base::Result<std::vector<ProjectListItem>> List(const base::Context& ctx) const;

  // ErrNotFound, or "scan project by id: %w".
  [[nodiscard]] base::Result<Project> GetByID(const base::Context& ctx, std::int64_t id) const;

  // The project whose slug equals the trimmed argument byte for byte (archived
  // ones too). ErrNotFound, or "scan project by slug: %w".
  [[nodiscard]] base::Result<Project> GetBySlug(const base::Context& ctx, std::string_view slug) const;

  // Inserts an active project and returns it as stored. Errors: "insert
  // project: %w" (a conflict for a taken slug), or GetByID's.
  [[nodiscard]] base::Result<Project> Create(const base::Context& ctx, const CreateProjectParams& params) const;

  // Replaces name, slug and description. Errors: "update project: %w" (a
  // conflict for a taken slug), ErrNotFound, or GetByID's.
  [[nodiscard]] base::Result<Project> Update(const base::Context& ctx, std::int64_t projectID,
                                             const UpdateProjectParams& params) const;

  // Archives (false) or restores (true); setting the current value succeeds.
  // Errors: "update project active state: %w", ErrNotFound.
  [[nodiscard]] base::Result<void> SetActive(const base::Context& ctx, std::int64_t projectID, bool isActive) const;

  // The tags of the project by name ignoring ASCII case, ties by id; empty for
  // an unknown project. Errors: "query project tags: %w", "scan project tag: %w",
  // "iterate project tags: %w".
  [[nodiscard]] base::Result<std::vector<Tag>> ListTags(const base::Context& ctx, std::int64_t projectID) const;

  // Every tag link of every project, archived included, by project id then
  // tag id. Errors: "query project tag links: %w", "scan project tag link: %w",
  // "iterate project tag links: %w".
  [[nodiscard]] base::Result<std::vector<ProjectTagLink>> ListTagLinks(const base::Context& ctx) const;

  // Links the tag; a link that exists already is left as it is. A missing
  // project or tag fails on the foreign key: "insert project tag link: %w".
  [[nodiscard]] base::Result<void> AttachTag(const base::Context& ctx, std::int64_t projectID,
                                             std::int64_t tagID) const;

  // Removes the link if there is one. Error: "delete project tag link: %w".
  [[nodiscard]] base::Result<void> DetachTag(const base::Context& ctx, std::int64_t projectID,
                                             std::int64_t tagID) const;

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
