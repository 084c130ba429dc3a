/*
 * Runs the SQL behind tags and their project links, with no state beyond the querier pointer,
 * which must be set before a call. List reads hand their rows to readRows together with a row
 * scanner and the labels for query, scan and iteration failures. Writes check the outcome first;
 * Create and Update then end in GetByID, so the caller sees the row as the database holds it.
 */
#include "db/tags.h"

#include <string>

#include "base/text.h"
#include "db/errors.h"
#include "db/read_rows.h"
#include "db/scan.h"

namespace tidewell::db {

base::Result<std::vector<TagListItem>> TagRepository::List(const base::Context& ctx) const {
  // The LEFT JOIN keeps tags without links. Their project_id is NULL, which COUNT(DISTINCT ...)
  // skips, so they show 0, where COUNT(*) would give 1.
  static constexpr std::string_view sql =
      "SELECT t.id, t.name, t.slug, t.description, t.created_at, t.updated_at, COUNT(DISTINCT pt.project_id) "
      "FROM tags t LEFT JOIN project_tags pt ON pt.tag_id = t.id "
      "GROUP BY t.id "
      "ORDER BY t.name COLLATE NOCASE ASC, t.id ASC";
  return readRows(q->QueryContext(ctx, sql), scanTagListItem, "query tags", "scan tag list item", "iterate tags");
}

base::Result<std::vector<Tag>> TagRepository::ListAvailableForProject(const base::Context& ctx,
                                                                      std::int64_t projectID) const {
  // The project test sits inside the subquery, so a tag linked only to project 1 is still offered
  // to project 2.
  static constexpr std::string_view sql =
      "SELECT t.id, t.name, t.slug, t.description, t.created_at, t.updated_at FROM tags t "
      "WHERE NOT EXISTS (SELECT 1 FROM project_tags pt WHERE pt.tag_id = t.id AND pt.project_id = ?) "
      "ORDER BY t.name COLLATE NOCASE ASC, t.id ASC";
  return readRows(q->QueryContext(ctx, sql, projectID), scanTag, "query available project tags",
                  "scan available project tag", "iterate available project tags");
}

base::Result<Tag> TagRepository::GetByID(const base::Context& ctx, std::int64_t id) const {
  Row row =
      q->QueryRowContext(ctx, "SELECT id, name, slug, description, created_at, updated_at FROM tags WHERE id = ?", id);
  return lookupRow(scanTag(row), "scan tag by id");
}

base::Result<Tag> TagRepository::Create(const base::Context& ctx, const CreateTagParams& params) const {
  // Trimming comes before the unique check on slug, so " beta" collides with a stored "beta".
  auto done =
      q->ExecContext(ctx, "INSERT INTO tags (name, slug, description) VALUES (?, ?, ?)", base::TrimSpace(params.Name),
                     base::TrimSpace(params.Slug), base::TrimSpace(params.Description));
  if (!done) return base::Fail(writeError("insert tag", done.error()));
  // Reading back picks up the timestamps, which the INSERT leaves to the database.
  return GetByID(ctx, done->LastInsertId);
}

base::Result<Tag> TagRepository::Update(const base::Context& ctx, std::int64_t tagID,
                                        const UpdateTagParams& params) const {
  auto done = q->ExecContext(ctx, "UPDATE tags SET name = ?, slug = ?, description = ? WHERE id = ?",
                             base::TrimSpace(params.Name), base::TrimSpace(params.Slug),
                             base::TrimSpace(params.Description), tagID);
  if (!done) return base::Fail(writeError("update tag", done.error()));
  // SQLite counts a matched row even when its values stay the same, so 0 means that the id is
  // unknown.
  if (done->RowsAffected == 0) return base::Fail(ErrNotFound);
  return GetByID(ctx, tagID);
}

base::Result<void> TagRepository::Delete(const base::Context& ctx, std::int64_t tagID) const {
  std::int64_t assigned = 0;
  if (auto counted =
          q->QueryRowContext(ctx, "SELECT COUNT(*) FROM project_tags WHERE tag_id = ?", tagID).Scan(assigned);
      !counted) {
    return base::Fail("count tag assignments", counted);
  }
  if (assigned > 0) {
    return base::Fail(conflictError(base::Error("tag is assigned to " + std::to_string(assigned) + " project(s)")));
  }
  auto done = q->ExecContext(ctx, "DELETE FROM tags WHERE id = ?", tagID);
  if (!done) return base::Fail("delete tag", done);
  // An unknown id has no links, so it passes the count above and ends here.
  if (done->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

base::Result<std::vector<Project>> TagRepository::ListProjects(const base::Context& ctx, std::int64_t tagID) const {
  // is_active is selected, not filtered on, which keeps archived projects in. An unknown tag gives
  // an empty list, not ErrNotFound.
  static constexpr std::string_view sql =
      "SELECT p.id, p.name, p.slug, p.description, p.is_active, p.created_at, p.updated_at "
      "FROM projects p JOIN project_tags pt ON pt.project_id = p.id "
      "WHERE pt.tag_id = ? "
      "ORDER BY p.name COLLATE NOCASE ASC, p.id ASC";
  return readRows(q->QueryContext(ctx, sql, tagID), scanProject, "query tag projects", "scan tag project",
                  "iterate tag projects");
}

}  // namespace tidewell::db
