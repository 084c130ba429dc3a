// The release upload service: turns one uploaded file into a stored artifact
// and a release row, and opens the artifact of a stored release for download.
// It knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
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
  std::optional<std::int64_t> UploadedByUserID;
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

// Shared by all requests; holds no mutable state.
class Service {
 public:
  Service(db::Store store, storage::LocalStore artifacts)
      : store_(std::move(store)), artifacts_(std::move(artifacts)) {}

  // Streams params.Reader into a staging file (SHA-256, size and the sniff
  // buffer in the same pass, 32 KiB at a time), moves it to its storage path
  // and inserts the release. ctx bounds the two database calls. On every
  // failure nothing it wrote stays behind: no staging file, and no artifact
  // without its row. Errors, in the order checked: "load upload project: %w"
  // (ErrNotFound for a missing project), "release version is required",
  // "uploaded file name is invalid", "create temp artifact: %w", "write temp
  // artifact: %w", "read upload stream: %w", "uploaded artifact is empty",
  // "close temp artifact: %w", "store artifact: %w" (wrapping "artifact
  // already exists at <path>" when the path is taken), "create release
  // metadata: %w" (ErrConflict when the project has this version and build).
  [[nodiscard]] base::Result<UploadResult> Upload(const base::Context& ctx, UploadParams params) const;

  // The artifact at storagePath, open for reading. ErrNotFound (not wrapped)
  // when the file is missing; other failures, a refused path among them:
  // "open artifact: %w".
  [[nodiscard]] base::Result<ArtifactFile> Artifact(std::string_view storagePath) const;

 private:
  db::Store store_;
  storage::LocalStore artifacts_;
};

// The service over the shared store and artifact store.
[[nodiscard]] Service NewService(db::Store store, storage::LocalStore artifacts);

}  // namespace tidewell::releases
