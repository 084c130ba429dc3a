// Reusable tags (table tags) and which projects carry them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"
#include "db/records.h"

namespace tidewell::db {

// Name, slug and description are stored with surrounding white space removed.
struct CreateTagParams {
  std::string Name;
  std::string Slug;
  std::string Description;
};

struct UpdateTagParams {
  std::string Name;
  std::string Slug;
  std::string Description;
};

// Reads and writes tags. Lists are ordered by name ignoring ASCII case (SQLite
// NOCASE), ties by id. A taken slug on Create or Update gives an error that
// tests as ErrConflict and carries the wrapped SQLite failure.
class TagRepository {
 public:
  TagRepository() = default;
  explicit TagRepository(querier& on) : q(&on) {}

  // Every tag with the number of projects (archived included) carrying it.
  // Errors: "query tags: %w", "scan tag list item: %w", "iterate tags: %w".
  [[nodiscard]] base::Result<std::vector<TagListItem>> List(const base::Context& ctx) const;

  // The tags not linked to projectID (every tag for an unknown project).
  // Errors: "query available project tags: %w", "scan available project tag: %w",
  // "iterate available project tags: %w".
  [[nodiscard]] base::Result<std::vector<Tag>> ListAvailableForProject(const base::Context& ctx,
                                                                       std::int64_t projectID) const;

  // ErrNotFound, or "scan tag by id: %w".
  [[nodiscard]] base::Result<Tag> GetByID(const base::Context& ctx, std::int64_t id) const;

  // Inserts the tag and returns it as stored. Errors: "insert tag: %w" (a
  // conflict for a taken slug), or GetByID's.
  [[nodiscard]] base::Result<Tag> Create(const base::Context& ctx, const CreateTagParams& params) const;

  // Replaces name, slug and description. Errors: "update tag: %w" (a conflict
  // for a taken slug), ErrNotFound, or GetByID's.
  [[nodiscard]] base::Result<Tag> Update(const base::Context& ctx, std::int64_t tagID,
                                         const UpdateTagParams& params) const;

  // Deletes a tag that no project carries. A carried tag stays and gives a
  // conflict around "tag is assigned to N project(s)". Errors: "count tag
  // assignments: %w", "delete tag: %w", ErrNotFound.
  // The count and the delete are two statements: atomic only inside a transaction.
  [[nodiscard]] base::Result<void> Delete(const base::Context& ctx, std::int64_t tagID) const;

  // The projects (archived included) that carry tagID, by name.
  // Errors: "query tag projects: %w", "scan tag project: %w", "iterate tag projects: %w".
  [[nodiscard]] base::Result<std::vector<Project>> ListProjects(const base::Context& ctx, std::int64_t tagID) const;

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
