// The release upload service: turns one uploaded file into a stored artifact
// and a release row, and opens the artifact of a stored release for download.
// It knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audit/trail.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reader.h"
#include "base/unique_fd.h"
#include "db/records.h"
#include "db/store.h"
#include "storage/local_store.h"

namespace tidewell::releases {

// Bytes read from the upload per step.
inline constexpr std::size_t kCopyBufferSize = 32768;
// Leading bytes kept for content sniffing.
inline constexpr std::size_t kSniffBufferSize = 512;

// An upload that the pass receiving it already wrote whole to a file on disk,
// with what that pass computed on the way.
struct ReceivedFile {
  std::string Path;
  std::int64_t Size = 0;
  std::string SHA256;  // 64 lower-case hex digits
  std::string Head;    // the first kSniffBufferSize bytes, or all of a shorter file
};

// One upload. Version, Build and ReleaseNotes are taken untrimmed (the service trims).
struct UploadParams {
  std::int64_t ProjectID = 0;
  std::string Version;
  std::string Build;
  std::string ReleaseNotes;
  std::string OriginalFilename;  // as the client sent it
  std::string DeclaredType;      // the client's Content-Type for the file (may be empty)
  // The file contents, read once to the end (a multipart file part's Open()
  // gives one). A null reader reads as an empty file.
  std::unique_ptr<base::Reader> Reader;
  // When set, the file is taken over as the staging file (a hard link, no
  // copy) with its digest and head as given; Reader is read only when the file
  // lies on another file system than the artifact root.
  std::optional<ReceivedFile> Received;
  std::optional<std::int64_t> UploadedByUserID;
  // Who uploads, for the audit entry written with the release row.
  audit::Actor Actor;
};

struct UploadResult {
  db::Project Project;  // as loaded at the start of the upload
  db::Release Release;  // as stored
};

// The open artifact of a release, read-only; closed with the object.
struct ArtifactFile {
  base::UniqueFd File;
  std::int64_t Size = 0;
};

// What the service depends on besides the stores; tests set them.
struct ServiceOptions {
  // Names the directory below ".orphans" that files are moved to. Null: the system clock.
  std::shared_ptr<const base::Clock> Clock;
  // Runs once an upload's artifact is in place and before its release row is
  // written, with the storage path. Tests stop the process there to leave an
  // artifact without a row behind.
  std::function<void(std::string_view storagePath)> AfterCommit;
};

// Shared by all requests. Its only mutable state is the set of storage paths
// that uploads are committing, behind one lock.
class Service {
 public:
  // logger may be null (nothing is logged).
  Service(db::Store store, storage::LocalStore artifacts, const base::Logger* logger, ServiceOptions options);

  // Streams params.Reader into a staging file (SHA-256, size and the sniff
  // buffer in the same pass, 32 KiB at a time), or takes params.Received over
  // as that file, moves it to its storage path
  // and inserts the release with its audit entry (by params.Actor) in one
  // transaction. ctx bounds the database calls. On every failure
  // nothing it wrote stays behind: no staging file, and no artifact without
  // its row. A file already at the storage path that no release names, and
  // that no other upload is committing, is an orphan of a crash: it is moved
  // aside as MoveAsideOrphans does and the upload goes on. Errors, in the
  // order checked: "load upload project: %w" (ErrNotFound for a missing
  // project), "release version must be valid UTF-8 text without NUL bytes"
  // and the same for "release build", "uploaded file name" and "release
  // notes", "release version is required",
  // "uploaded file name is invalid", "create temp artifact: %w", "write temp
  // artifact: %w", "read upload stream: %w", "uploaded artifact is empty",
  // "close temp artifact: %w", "store artifact: %w" (wrapping "artifact
  // already exists at <path>" when the path is taken, "check artifact owner:
  // %w" or "move orphan artifact aside: %w"), "create release metadata: %w"
  // (ErrConflict when the project has this version and build).
  [[nodiscard]] base::Result<UploadResult> Upload(const base::Context& ctx, UploadParams params) const;

  // Moves every file below the artifact root that no release names (a crash
  // between an upload's commit and its row leaves one, and it would block
  // that storage path for good) to ".orphans/<UTC time>/<its storage path>",
  // such as .orphans/20261221T144501Z/acme/1.0/app.zip, and logs each at warn
  // level with its old and new path. ".tmp" and ".orphans" are not looked
  // into. Returns how many it moved; stops at the first failure. Errors:
  // "list artifacts: %w", "query release storage paths: %w" and its row
  // steps, "check artifact owner: %w", "move orphan artifact aside: %w".
  [[nodiscard]] base::Result<std::size_t> MoveAsideOrphans(const base::Context& ctx) const;

  // The artifact at storagePath, open for reading. ErrNotFound (not wrapped)
  // when the file is missing; other failures, a refused path among them:
  // "open artifact: %w".
  [[nodiscard]] base::Result<ArtifactFile> Artifact(std::string_view storagePath) const;

 private:
  class committing;

  // Moves the file at storagePath aside unless a release names it or another
  // upload is committing to it; the caller has entered storagePath in
  // committing_. True when it moved something.
  [[nodiscard]] base::Result<bool> moveAsideIfOrphan(const base::Context& ctx, const std::string& storagePath,
                                                     const std::string& stamp) const;

  db::Store store_;
  storage::LocalStore artifacts_;
  const base::Logger* logger_;
  std::shared_ptr<const base::Clock> clock_;
  std::function<void(std::string_view)> afterCommit_;
  std::shared_ptr<committing> committing_;
};

// The service over the shared store and artifact store; logger may be null.
[[nodiscard]] Service NewService(db::Store store, storage::LocalStore artifacts, const base::Logger* logger = nullptr,
                                 ServiceOptions options = {});

}  // namespace tidewell::releases
