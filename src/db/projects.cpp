/*
 * Stores and looks up projects and their links to tags in SQLite. Each method sends its SQL
 * through q with values bound as parameters, and shared helpers turn the rows into structs and
 * label the errors. Create and Update finish by reading the row back through GetByID, so callers
 * get what the database holds and not an echo of their input. No method opens a transaction, so
 * such a write and its read are separate statements.
 */
#include "db/projects.h"

#include "base/text.h"
#include "db/errors.h"
#include "db/read_rows.h"
#include "db/scan.h"

namespace tidewell::db {
namespace {

// Both single-project lookups pass their row to scanProject, so the order of these columns must
// stay in step with it. List spells out the same columns again and needs the same change. The
// trailing space lets a WHERE clause be appended directly.
constexpr std::string_view kProjectColumns =
    "SELECT p.id, p.name, p.slug, p.description, p.is_active, p.created_at, p.updated_at FROM projects p ";

std::string projectQuery(std::string_view rest) { return std::string(kProjectColumns).append(rest); }

}  // namespace

// A project with 2 tags and 3 active releases joins into 6 rows; the distinct counts still give 2
// and 3. The test for active releases sits in the join condition because in a WHERE clause it
// would drop projects that have none, which now appear with a count of 0. Ending the sort on the
// id keeps the order the same between calls when everything else ties.
base::Result<std::vector<ProjectListItem>> ProjectRepository::List(const base::Context& ctx) const {
  // Distinct counts: the two outer joins multiply each other's rows.
  static constexpr std::string_view sql =
      "SELECT p.id, p.name, p.slug, p.description, p.is_active, p.created_at, p.updated_at, "
      "COUNT(DISTINCT pt.tag_id), COUNT(DISTINCT r.id) "
      "FROM projects p "
      "LEFT JOIN project_tags pt ON pt.project_id = p.id "
      "LEFT JOIN releases r ON r.project_id = p.id AND r.is_active = 1 "
      "GROUP BY p.id "
      "ORDER BY p.is_active DESC, p.updated_at DESC, p.created_at DESC, p.name COLLATE NOCASE ASC, p.id ASC";
  return readRows(q->QueryContext(ctx, sql), scanProjectListItem, "query projects", "scan project list item",
                  "iterate projects");
}

base::Result<Project> ProjectRepository::GetByID(const base::Context& ctx, std::int64_t id) const {
  // Built once, on the first call, and shared by later ones; only the bound id differs.
  static const std::string sql = projectQuery("WHERE p.id = ?");
  Row row = q->QueryRowContext(ctx, sql, id);
  return lookupRow(scanProject(row), "scan project by id");
}

base::Result<Project> ProjectRepository::GetBySlug(const base::Context& ctx, std::string_view slug) const {
  // The slug column compares as bytes, so a slug in other letter case is not found.
  static const std::string sql = projectQuery("WHERE p.slug = ? LIMIT 1");
  // Create and Update trim the slug before storing it, so the lookup trims too: " abc " finds the
  // project stored as "abc".
  Row row = q->QueryRowContext(ctx, sql, base::TrimSpace(slug));
  return lookupRow(scanProject(row), "scan project by slug");
}

// The id, active state and both timestamps are left to the database, which is why the new row is
// fetched by its insert id. Text made only of white space is stored as an empty string.
base::Result<Project> ProjectRepository::Create(const base::Context& ctx, const CreateProjectParams& params) const {
  auto done =
      q->ExecContext(ctx, "INSERT INTO projects (name, slug, description) VALUES (?, ?, ?)",
                     base::TrimSpace(params.Name), base::TrimSpace(params.Slug), base::TrimSpace(params.Description));
  if (!done) return base::Fail(writeError("insert project", done.error()));
  return GetByID(ctx, done->LastInsertId);
}

base::Result<Project> ProjectRepository::Update(const base::Context& ctx, std::int64_t projectID,
                                                const UpdateProjectParams& params) const {
  auto done = q->ExecContext(ctx, "UPDATE projects SET name = ?, slug = ?, description = ? WHERE id = ?",
                             base::TrimSpace(params.Name), base::TrimSpace(params.Slug),
                             base::TrimSpace(params.Description), projectID);
  if (!done) return base::Fail(writeError("update project", done.error()));
  // SQLite counts the rows that the WHERE clause matched, even if their values stay the same. Zero
  // therefore means that the id does not exist, and saving unchanged values still succeeds.
  if (done->RowsAffected == 0) return base::Fail(ErrNotFound);
  return GetByID(ctx, projectID);
}

base::Result<void> ProjectRepository::SetActive(const base::Context& ctx, std::int64_t projectID, bool isActive) const {
  auto done = q->ExecContext(ctx, "UPDATE projects SET is_active = ? WHERE id = ?", boolToInt(isActive), projectID);
  if (!done) return base::Fail("update project active state", done);
  // Setting the state a project already has counts as one row, so repeating the call succeeds;
  // only an unknown id ends here.
  if (done->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

// A project without tags and an id that does not exist both give an empty list, not ErrNotFound.
base::Result<std::vector<Tag>> ProjectRepository::ListTags(const base::Context& ctx, std::int64_t projectID) const {
  static constexpr std::string_view sql =
      "SELECT t.id, t.name, t.slug, t.description, t.created_at, t.updated_at "
      "FROM tags t JOIN project_tags pt ON pt.tag_id = t.id "
      "WHERE pt.project_id = ? "
      "ORDER BY t.name COLLATE NOCASE ASC, t.id ASC";
  return readRows(q->QueryContext(ctx, sql, projectID), scanTag, "query project tags", "scan project tag",
                  "iterate project tags");
}

base::Result<std::vector<ProjectTagLink>> ProjectRepository::ListTagLinks(const base::Context& ctx) const {
  const auto scanLink = [](Rows& rows) -> base::Result<ProjectTagLink> {
    ProjectTagLink link;
    // The error is passed on bare because readRows is given the label for scan failures.
    if (auto ok = rows.Scan(link.ProjectID, link.TagID); !ok) return base::Fail(ok.error());
    return link;
  };
  // Sorting by project first puts all links of one project next to each other, so a caller can
  // group them in one pass.
  return readRows(q->QueryContext(ctx, "SELECT project_id, tag_id FROM project_tags ORDER BY project_id, tag_id"),
                  scanLink, "query project tag links", "scan project tag link", "iterate project tag links");
}

base::Result<void> ProjectRepository::AttachTag(const base::Context& ctx, std::int64_t projectID,
                                                std::int64_t tagID) const {
  // OR IGNORE skips a repeated pair but not a foreign-key failure.
  auto done =
      q->ExecContext(ctx, "INSERT OR IGNORE INTO project_tags (project_id, tag_id) VALUES (?, ?)", projectID, tagID);
  // The affected row count is not consulted: 0 means that the link was already there, which counts
  // as success.
  if (!done) return base::Fail("insert project tag link", done);
  return {};
}

base::Result<void> ProjectRepository::DetachTag(const base::Context& ctx, std::int64_t projectID,
                                                std::int64_t tagID) const {
  // Removing a link that does not exist deletes no rows and still succeeds, so the call can be
  // repeated, unlike Update, which reports ErrNotFound for zero rows.
  auto done = q->ExecContext(ctx, "DELETE FROM project_tags WHERE project_id = ? AND tag_id = ?", projectID, tagID);
  if (!done) return base::Fail("delete project tag link", done);
  return {};
}

}  // namespace tidewell::db
