// Uploaded artifacts of the projects (table releases). Rows are only ever
// inserted: no statement changes or deletes a release.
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
};

class ReleaseRepository {
 public:
  ReleaseRepository() = default;
  explicit ReleaseRepository(querier& on) : q(&on) {}

  // Inserts the release (created_at is the time of the insert) and returns it
  // as stored. A project that already has this version and build gives an
  // error that tests as ErrConflict; errors: "insert release: %w". If the
  // re-read fails, the row stays and GetByID's error is returned.
  [[nodiscard]] base::Result<Release> Create(const base::Context& ctx, const CreateReleaseParams& params) const;

  // The release with this id, active or not. ErrNotFound (not wrapped) when
  // there is none; other errors: "scan release by id: %w".
  [[nodiscard]] base::Result<Release> GetByID(const base::Context& ctx, std::int64_t id) const;

  // The project's active release uploaded last (greatest created_at, then
  // greatest id); versions are never compared. ErrNotFound (not wrapped)
  // without an active release; other errors: "scan latest release by project id: %w".
  [[nodiscard]] base::Result<Release> GetLatestByProjectID(const base::Context& ctx, std::int64_t projectID) const;

  // Every release of the project, inactive ones too, newest first (created_at,
  // then id), each with its uploader's email ("" when there is none or the
  // user row is gone). Empty for an unknown project. Errors: "query project
  // releases: %w", "scan project release: %w", "iterate project releases: %w".
  [[nodiscard]] base::Result<std::vector<ReleaseListItem>> ListByProjectID(const base::Context& ctx,
                                                                           std::int64_t projectID) const;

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
