// Uploaded artifacts of the projects (table releases). Besides inserts, only
// the active flag (withdraw, restore) and the release notes of a row change,
// and a row may be deleted as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/querier.h"
#include "db/records.h"

namespace tidewell::db {

// A new release. Text fields are stored trimmed; an empty Build means none.
struct CreateReleaseParams {
  std::int64_t ProjectID = 0;
  std::string Version;
  std::string Build;
  std::string Filename;
  std::string StoragePath;
  std::string ChecksumSHA256;
  std::int64_t SizeBytes = 0;
  std::string ContentType;
  std::string ReleaseNotes;
  std::optional<std::int64_t> UploadedByUserID;
  bool IsActive = false;
  std::optional<std::int64_t> UploadedByAPIKeyID;
  std::string Platform;        // "" for any platform
  std::string ChecksumSHA512;  // 128 lower-case hex digits
  // Both "" (stored as NULL) for an unsigned release.
  std::string SignatureMinisign;
  std::string SignatureEd25519;
};

class ReleaseRepository {
 public:
  ReleaseRepository() = default;
  explicit ReleaseRepository(querier& on) : q(&on) {}

  // Inserts the release (created_at is the time of the insert) and returns it
  // as stored. A project that already has this version and build gives an
  // error that tests as ErrConflict (one per platform); errors: "insert release: %w". If the
  // re-read fails, the row stays and GetByID's error is returned.
  [[nodiscard]] base::Result<Release> Create(const base::Context& ctx, const CreateReleaseParams& params) const;

  // The release with this id, active or not. ErrNotFound (not wrapped) when
  // there is none; other errors: "scan release by id: %w".
  [[nodiscard]] base::Result<Release> GetByID(const base::Context& ctx, std::int64_t id) const;

  // The project's release with this version, build and platform (compared
  // trimmed, byte for byte), active or not. ErrNotFound (not wrapped) when
  // there is none; other errors: "scan release by version: %w".
  [[nodiscard]] base::Result<Release> GetByVersion(const base::Context& ctx, std::int64_t projectID,
                                                   std::string_view version, std::string_view build,
                                                   std::string_view platform) const;

  // The project's active release uploaded last (greatest created_at, then
  // greatest id); versions are never compared. ErrNotFound (not wrapped)
  // without an active release; other errors: "scan latest release by project id: %w".
  [[nodiscard]] base::Result<Release> GetLatestByProjectID(const base::Context& ctx, std::int64_t projectID) const;

  // The project's active release of this platform uploaded last, in the order
  // of GetLatestByProjectID; when that platform has none, the one of the empty
  // platform (a file for any platform). ErrNotFound (not wrapped) when neither
  // has one; other errors: "scan latest release by platform: %w".
  [[nodiscard]] base::Result<Release> GetLatestForPlatform(const base::Context& ctx, std::int64_t projectID,
                                                           std::string_view platform) const;

  // The newest version of the project's platform files, one release per
  // platform, newest first: the version is that of the active release with a
  // platform uploaded last, and each platform's release is its active one of
  // that version uploaded last. Releases of the empty platform take no part.
  // Empty without such a release. Errors: "query newest version by platform:
  // %w", "scan newest version release: %w", "iterate newest version releases: %w".
  [[nodiscard]] base::Result<std::vector<Release>> ListNewestVersionByPlatform(const base::Context& ctx,
                                                                               std::int64_t projectID) const;

  // At most limit active releases of the project, newest first in the order
  // of GetLatestByProjectID: those of platform and of the empty platform when
  // platform is given, every one otherwise. Errors: "query newest releases:
  // %w", "scan newest release: %w", "iterate newest releases: %w".
  [[nodiscard]] base::Result<std::vector<Release>> ListNewest(const base::Context& ctx, std::int64_t projectID,
                                                              std::optional<std::string_view> platform,
                                                              std::int64_t limit) const;

  // Every release of the project, inactive ones too, newest first (created_at,
  // then id), each with its uploader's email ("" when there is none or the
  // user row is gone) and the name and prefix of the key that uploaded it
  // ("" for none). Empty for an unknown project. Errors: "query project
  // releases: %w", "scan project release: %w", "iterate project releases: %w".
  [[nodiscard]] base::Result<std::vector<ReleaseListItem>> ListByProjectID(const base::Context& ctx,
                                                                           std::int64_t projectID) const;

  // At most limit releases of the project, inactive ones too, as
  // ListByProjectID lists them, starting after the release beforeID in that
  // order when it is given; when it is no release of this project the page is
  // empty. Errors: those of ListByProjectID.
  [[nodiscard]] base::Result<std::vector<ReleaseListItem>> ListPageByProjectID(
      const base::Context& ctx, std::int64_t projectID, std::int64_t limit, std::optional<std::int64_t> beforeID) const;

  // At most limit active releases of the project in the order of
  // GetLatestByProjectID (newest first), starting after the release beforeID
  // in that order when it is given; that release may be inactive, and when it
  // is no release of this project the page is empty. Errors: "query active
  // releases: %w", "scan active release: %w", "iterate active releases: %w".
  [[nodiscard]] base::Result<std::vector<Release>> ListActivePage(const base::Context& ctx, std::int64_t projectID,
                                                                  std::int64_t limit,
                                                                  std::optional<std::int64_t> beforeID) const;

  // Withdraws (false) or restores (true) the release; setting the current
  // value succeeds. Errors: "update release active state: %w", ErrNotFound.
  [[nodiscard]] base::Result<void> SetActive(const base::Context& ctx, std::int64_t id, bool isActive) const;

  // Replaces the release notes (stored trimmed). Errors: "update release
  // notes: %w", ErrNotFound.
  [[nodiscard]] base::Result<void> UpdateNotes(const base::Context& ctx, std::int64_t id, std::string_view notes) const;

  // Deletes the row. Errors: "delete release: %w", ErrNotFound.
  [[nodiscard]] base::Result<void> Delete(const base::Context& ctx, std::int64_t id) const;

  // The storage path of every release, active or not, in no set order.
  // Errors: "query release storage paths: %w", "scan release storage path:
  // %w", "iterate release storage paths: %w".
  [[nodiscard]] base::Result<std::vector<std::string>> ListStoragePaths(const base::Context& ctx) const;

  // True when a release, active or not, has exactly this storage path.
  // Error: "check release storage path: %w".
  [[nodiscard]] base::Result<bool> StoragePathInUse(const base::Context& ctx, std::string_view storagePath) const;

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
