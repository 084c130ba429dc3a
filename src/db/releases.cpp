/*
 * Reads and writes the releases table through a querier that the repository points to but does not
 * own, so that querier must be set and outlive the calls. Queries for whole releases share one
 * column list, which the scan functions read by position; single rows go through lookupRow, lists
 * through readRows, and both attach the error labels. "Newest" means greatest created_at, then
 * greatest id, in SQL and in C++ alike. No method opens a transaction, so the two that may run two
 * statements, Create and GetLatestForPlatform, are only as atomic as the querier makes them.
 */
#include "db/releases.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/text.h"
#include "db/errors.h"
#include "db/read_rows.h"
#include "db/scan.h"

namespace tidewell::db {

namespace {

// The column order of scanRelease.
const std::string kColumns =
    "r.id, r.project_id, r.version, r.build, r.filename, r.storage_path, r.checksum_sha256, r.size_bytes, "
    "r.content_type, r.release_notes, r.created_at, r.updated_at, r.uploaded_by_user_id, r.is_active, "
    "r.uploaded_by_api_key_id, r.platform, r.checksum_sha512, r.signature_minisign, r.signature_ed25519";

// These strings are built at start-up in the order they are written, so kColumns must stay above
// the queries that append it, and kListFrom above kList and kListPage.
const std::string kByID = "SELECT " + kColumns + " FROM releases r WHERE r.id = ?";

// The four conditions are the columns of the unique index, so at most one row fits. There is no
// test of is_active: a withdrawn release still occupies its version, build and platform.
const std::string kByVersion = "SELECT " + kColumns +
                               " FROM releases r WHERE r.project_id = ? AND r.version = ? AND r.build = ?"
                               " AND r.platform = ?";

// The id settles equal times: of releases 7 and 9 created at the same moment, 9 is the latest.
const std::string kLatest = "SELECT " + kColumns +
                            " FROM releases r WHERE r.project_id = ? AND r.is_active = 1"
                            " ORDER BY r.created_at DESC, r.id DESC LIMIT 1";

// Walks releases_platform_latest_idx.
const std::string kLatestOfPlatform = "SELECT " + kColumns +
                                      " FROM releases r WHERE r.project_id = ? AND r.platform = ? AND r.is_active = 1"
                                      " ORDER BY r.created_at DESC, r.id DESC LIMIT 1";

// The version comes from releases_latest_idx, its rows from the unique index
// on (project_id, version, build, platform): "+" keeps is_active out of the
// index choice, and sorting after reading (a version has few rows) keeps an
// ORDER BY from choosing an index by created_at over it.
const std::string kNewestVersionByPlatform =
    "SELECT " + kColumns +
    " FROM releases r WHERE r.project_id = ?1 AND +r.is_active = 1 AND r.platform <> ''"
    " AND r.version = (SELECT n.version FROM releases n WHERE n.project_id = ?1 AND n.is_active = 1"
    " AND n.platform <> '' ORDER BY n.created_at DESC, n.id DESC LIMIT 1)";

// ?1 project, ?2 platform (NULL: every one), ?3 limit.
const std::string kNewest = "SELECT " + kColumns +
                            " FROM releases r WHERE r.project_id = ?1 AND r.is_active = 1"
                            " AND (?2 IS NULL OR r.platform = ?2 OR r.platform = '')"
                            " ORDER BY r.created_at DESC, r.id DESC LIMIT ?3";

// LEFT JOIN keeps releases without a user or key, and COALESCE turns the resulting NULLs into "".
// The three extra columns come after kColumns, in the order in which scanReleaseListItem has to
// read them.
const std::string kListFrom = "SELECT " + kColumns +
                              ", COALESCE(u.email, ''), COALESCE(k.name, ''), COALESCE(k.key_prefix, '')"
                              " FROM releases r LEFT JOIN users u ON u.id = r.uploaded_by_user_id"
                              " LEFT JOIN api_keys k ON k.id = r.uploaded_by_api_key_id";

const std::string kList = kListFrom + " WHERE r.project_id = ? ORDER BY r.created_at DESC, r.id DESC";

// ?1 project, ?2 the release to start after (NULL: from the newest), ?3 limit;
// the row values keep to releases_project_created_idx.
const std::string kListPage = kListFrom +
                              " WHERE r.project_id = ?1 AND (?2 IS NULL OR (r.created_at, r.id) <"
                              " (SELECT b.created_at, b.id FROM releases b WHERE b.id = ?2 AND b.project_id = ?1))"
                              " ORDER BY r.created_at DESC, r.id DESC LIMIT ?3";

// ?1 project, ?2 the release to start after (NULL: from the newest), ?3 limit.
// The row values compare in the order of kLatest.
const std::string kActivePage = "SELECT " + kColumns +
                                " FROM releases r WHERE r.project_id = ?1 AND r.is_active = 1"
                                " AND (?2 IS NULL OR (r.created_at, r.id) <"
                                " (SELECT b.created_at, b.id FROM releases b WHERE b.id = ?2 AND b.project_id = ?1))"
                                " ORDER BY r.created_at DESC, r.id DESC LIMIT ?3";

constexpr std::string_view kStoragePaths = "SELECT storage_path FROM releases";

// EXISTS yields one row holding 0 or 1 in either case, so StoragePathInUse has no "not found" to
// handle.
constexpr std::string_view kStoragePathInUse = "SELECT EXISTS (SELECT 1 FROM releases WHERE storage_path = ?)";

// The 16 placeholders are filled by position in Create, so a new column needs its place in both.
// The id and both times are left to the table.
constexpr std::string_view kInsert =
    "INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
    "content_type, release_notes, uploaded_by_user_id, is_active, uploaded_by_api_key_id, platform, checksum_sha512, "
    "signature_minisign, signature_ed25519) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Lets an absent signature be stored as NULL instead of an empty text. The value is not trimmed,
// so a signature of nothing but spaces would be stored as it stands.
std::optional<std::string> nullIfEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

base::Result<Release> ReleaseRepository::Create(const base::Context& ctx, const CreateReleaseParams& p) const {
  // Trimming here matches the trimming in GetByVersion: " 1.0 " is stored as "1.0", collides with
  // an existing "1.0" and is found under either spelling.
  auto inserted =
      q->ExecContext(ctx, kInsert, p.ProjectID, base::TrimSpace(p.Version), base::TrimSpace(p.Build),
                     base::TrimSpace(p.Filename), base::TrimSpace(p.StoragePath), base::TrimSpace(p.ChecksumSHA256),
                     p.SizeBytes, base::TrimSpace(p.ContentType), base::TrimSpace(p.ReleaseNotes), p.UploadedByUserID,
                     p.IsActive, p.UploadedByAPIKeyID, base::TrimSpace(p.Platform), base::TrimSpace(p.ChecksumSHA512),
                     nullIfEmpty(p.SignatureMinisign), nullIfEmpty(p.SignatureEd25519));
  // writeError marks a broken unique rule as ErrConflict and gives other failures just the label.
  if (!inserted) return base::Fail(writeError("insert release", inserted.error()));
  // The row is read back because its id and times were set by the database.
  return GetByID(ctx, inserted->LastInsertId);
}

base::Result<Release> ReleaseRepository::GetByID(const base::Context& ctx, std::int64_t id) const {
  Row row = q->QueryRowContext(ctx, kByID, id);
  // lookupRow tells a missing row, returned as plain ErrNotFound, from a real failure, which gets
  // the label.
  return lookupRow(scanRelease(row), "scan release by id");
}

base::Result<Release> ReleaseRepository::GetByVersion(const base::Context& ctx, std::int64_t projectID,
                                                      std::string_view version, std::string_view build,
                                                      std::string_view platform) const {
  Row row = q->QueryRowContext(ctx, kByVersion, projectID, base::TrimSpace(version), base::TrimSpace(build),
                               base::TrimSpace(platform));
  return lookupRow(scanRelease(row), "scan release by version");
}

base::Result<Release> ReleaseRepository::GetLatestByProjectID(const base::Context& ctx, std::int64_t projectID) const {
  Row row = q->QueryRowContext(ctx, kLatest, projectID);
  return lookupRow(scanRelease(row), "scan latest release by project id");
}

base::Result<Release> ReleaseRepository::GetLatestForPlatform(const base::Context& ctx, std::int64_t projectID,
                                                              std::string_view platform) const {
  // This view points into the caller's text, which stays valid for both queries below.
  const std::string_view wanted = base::TrimSpace(platform);
  Row row = q->QueryRowContext(ctx, kLatestOfPlatform, projectID, wanted);
  auto latest = lookupRow(scanRelease(row), "scan latest release by platform");
  // Only "not found" for a named platform leads to the second query. A hit, a database error, or a
  // request that was for the empty platform already ends here. An old release of the wanted
  // platform therefore wins over a newer one of the empty platform.
  if (latest || wanted.empty() || !base::Is(latest.error(), ErrNotFound)) return latest;
  Row any = q->QueryRowContext(ctx, kLatestOfPlatform, projectID, std::string());
  return lookupRow(scanRelease(any), "scan latest release by platform");
}

base::Result<std::vector<Release>> ReleaseRepository::ListNewestVersionByPlatform(const base::Context& ctx,
                                                                                  std::int64_t projectID) const {
  // The query picks one version for the whole project. If the newest platform file is 2.0 for
  // linux and darwin has only 1.9, the result holds linux alone.
  auto rows =
      readRows(q->QueryContext(ctx, kNewestVersionByPlatform, projectID), scanRelease,
               "query newest version by platform", "scan newest version release", "iterate newest version releases");
  if (!rows) return rows;
  // The query returns its rows unsorted, and the loop below relies on newest first. The comparison
  // repeats the ORDER BY of kLatest.
  std::ranges::sort(*rows, [](const Release& x, const Release& y) {
    return x.CreatedAt != y.CreatedAt ? x.CreatedAt > y.CreatedAt : x.ID > y.ID;
  });
  // Builds of one version may repeat a platform: the first seen is its newest.
  std::vector<Release> perPlatform;
  // Say version 2.0 has releases 12 (linux), 11 (darwin) and 10 (linux, another build), newest
  // first: 12 and 11 are kept and 10 is dropped. The order of the sort carries over to the result.
  for (Release& r : *rows) {
    const bool seen =
        std::ranges::any_of(perPlatform, [&](const Release& kept) { return kept.Platform == r.Platform; });
    if (!seen) perPlatform.push_back(std::move(r));
  }
  return perPlatform;
}

base::Result<std::vector<Release>> ReleaseRepository::ListNewest(const base::Context& ctx, std::int64_t projectID,
                                                                 std::optional<std::string_view> platform,
                                                                 std::int64_t limit) const {
  // No platform and an empty one differ: nullopt is bound as NULL and switches the filter off,
  // while "" leaves only releases of the empty platform. A named platform brings both its own and
  // the empty platform's releases, mixed by time, unlike the fallback in GetLatestForPlatform.
  std::optional<std::string> wanted;
  if (platform) wanted = std::string(base::TrimSpace(*platform));
  return readRows(q->QueryContext(ctx, kNewest, projectID, wanted, limit), scanRelease, "query newest releases",
                  "scan newest release", "iterate newest releases");
}

base::Result<std::vector<ReleaseListItem>> ReleaseRepository::ListByProjectID(const base::Context& ctx,
                                                                              std::int64_t projectID) const {
  // The three labels are for a failure of the query, of reading one row, and of stepping to the
  // next.
  return readRows(q->QueryContext(ctx, kList, projectID), scanReleaseListItem, "query project releases",
                  "scan project release", "iterate project releases");
}

base::Result<std::vector<ReleaseListItem>> ReleaseRepository::ListPageByProjectID(
    const base::Context& ctx, std::int64_t projectID, std::int64_t limit, std::optional<std::int64_t> beforeID) const {
  // The page starts after a release, not at an offset, so uploads between two calls do not shift
  // it. With releases 9, 8, 5, 4 in list order and a limit of 2, the first page is 9, 8, and
  // beforeID 8 then gives 5, 4. A beforeID from another project makes the inner query empty, the
  // comparison NULL, and the page empty. SQLite takes a negative limit as no limit.
  return readRows(q->QueryContext(ctx, kListPage, projectID, beforeID, limit), scanReleaseListItem,
                  "query project releases", "scan project release", "iterate project releases");
}

base::Result<std::vector<Release>> ReleaseRepository::ListActivePage(const base::Context& ctx, std::int64_t projectID,
                                                                     std::int64_t limit,
                                                                     std::optional<std::int64_t> beforeID) const {
  // The inner query does not test is_active on the starting release, so paging can go on after
  // that release is withdrawn. Once it is deleted, the next page is empty.
  return readRows(q->QueryContext(ctx, kActivePage, projectID, beforeID, limit), scanRelease, "query active releases",
                  "scan active release", "iterate active releases");
}

base::Result<void> ReleaseRepository::SetActive(const base::Context& ctx, std::int64_t id, bool isActive) const {
  auto done = q->ExecContext(ctx, "UPDATE releases SET is_active = ? WHERE id = ?", boolToInt(isActive), id);
  if (!done) return base::Fail("update release active state", done);
  // SQLite counts the rows that matched, even when the value stays the same, so zero means that
  // the id does not exist.
  if (done->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

base::Result<void> ReleaseRepository::UpdateNotes(const base::Context& ctx, std::int64_t id,
                                                  std::string_view notes) const {
  // Notes of nothing but spaces become "", which clears them.
  auto done = q->ExecContext(ctx, "UPDATE releases SET release_notes = ? WHERE id = ?", base::TrimSpace(notes), id);
  if (!done) return base::Fail("update release notes", done);
  if (done->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

base::Result<void> ReleaseRepository::Delete(const base::Context& ctx, std::int64_t id) const {
  // Removes the row alone; the file under its storage path is not touched, so a caller that needs
  // the path must read it first.
  auto done = q->ExecContext(ctx, "DELETE FROM releases WHERE id = ?", id);
  if (!done) return base::Fail("delete release", done);
  // A second delete of the same id ends here.
  if (done->RowsAffected == 0) return base::Fail(ErrNotFound);
  return {};
}

base::Result<std::vector<std::string>> ReleaseRepository::ListStoragePaths(const base::Context& ctx) const {
  return readRows(
      q->QueryContext(ctx, kStoragePaths),
      [](Rows& rows) -> base::Result<std::string> {
        // The row has a single text column, so this small reader stands in for scanRelease. It
        // returns the bare error, as the label is passed to readRows.
        std::string path;
        if (auto scanned = rows.Scan(path); !scanned) return base::Fail(scanned.error());
        return path;
      },
      "query release storage paths", "scan release storage path", "iterate release storage paths");
}

base::Result<bool> ReleaseRepository::StoragePathInUse(const base::Context& ctx, std::string_view storagePath) const {
  std::int64_t inUse = 0;
  if (auto scanned = q->QueryRowContext(ctx, kStoragePathInUse, storagePath).Scan(inUse); !scanned) {
    return base::Fail("check release storage path", scanned);
  }
  // The path is compared exactly as given, without trimming, whereas Create stores it trimmed.
  return inUse == 1;
}

}  // namespace tidewell::db
