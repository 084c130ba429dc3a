// S3Store: the ArtifactStore that keeps the artifacts as objects of an S3
// bucket, each under the key <prefix><storage path>. Uploads are still staged
// in a local directory (where the spool pass hashes them) and then sent to
// the bucket in one step that never replaces an object; the staging file goes
// once the object exists.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "s3/client.h"
#include "storage/artifact_store.h"
#include "storage/local_store.h"

namespace tidewell::storage {

// How OpenForDownload answers: a presigned URL for the client, or the bytes
// read from the bucket while the server sends them.
enum class S3Download { Redirect, Proxy };

struct S3StoreOptions {
  // Staging files and the markers of deletes in progress.
  std::string StagingDir;
  // Put in front of every storage path to make its key ("tidewell/" or "").
  std::string Prefix;
  S3Download Download = S3Download::Redirect;
  std::chrono::seconds PresignTTL = std::chrono::minutes(5);
  // An artifact larger than one part goes up as a multipart upload of such
  // parts; memory per upload is one part (S3 wants at least 5 MiB).
  std::size_t PartSize = std::size_t{8} << 20;
};

// The content type of the empty object that claims the key of a multipart
// upload in progress.
inline constexpr std::string_view kUnfinishedUploadType = "application/x-tidewell-unfinished-upload";
// The staging files that name the key of a multipart upload in progress.
inline constexpr std::string_view kClaimMarkerPrefix = "claim-";

class S3Store;

// The store over client (requests) and presigner (presigned URLs, usually the
// same bucket through its public endpoint). Opens the staging directory as
// NewLocal does; makes no request.
[[nodiscard]] base::Result<S3Store> NewS3(s3::Client client, s3::Client presigner, S3StoreOptions options);

// Immutable after NewS3; shared by all requests without a lock.
class S3Store final : public ArtifactStore {
 public:
  [[nodiscard]] base::Result<TempFile> CreateTemp(std::string_view pattern) const override;
  [[nodiscard]] base::Result<TempFile> AdoptTemp(std::string_view filePath, std::string_view pattern) const override;

  // Sends the staging file to the object <prefix><storagePath> and then
  // deletes the staging file. Never replaces an object, also when servers
  // sharing the bucket commit one key at once: a single PUT carries
  // If-None-Match: *, and a multipart upload (larger than one part) first
  // claims its key with an empty object put that way. Every failed multipart
  // upload is aborted and its claim deleted; a process killed in the middle
  // leaves its claim, which IsUnfinishedUpload tells apart. Errors: those of
  // the path check, "artifact already exists at <storagePath as passed>",
  // "open temp artifact: %w", "upload artifact: %w".
  [[nodiscard]] base::Result<void> CommitTemp(std::string_view tempPath, std::string_view storagePath) const override;

  // DeleteObject; a missing object is fine. Error: "remove artifact: %w".
  [[nodiscard]] base::Result<void> Remove(std::string_view storagePath) const override;
  [[nodiscard]] base::Result<void> RemoveTemp(std::string_view tempPath) const override;

  // Looks the object up (a missing one tests as ErrNotExist), then gives a
  // presigned GET that answers with the asked headers (Redirect), or a
  // StreamedFile of the object's size whose reads are ranged GETs (Proxy).
  // S3 failures test as ErrUnavailable: "artifact storage unavailable: <cause>".
  [[nodiscard]] base::Result<ArtifactContent> OpenForDownload(std::string_view storagePath,
                                                              const DownloadRequest& asked) const override;

  // The SHA-256 (hex) of the object at storagePath, read back whole. A
  // missing object tests as ErrNotExist. Error: "read back artifact: %w".
  [[nodiscard]] base::Result<std::string> ObjectSHA256(std::string_view storagePath) const;

  // Whether the object at storagePath is the claim of a multipart upload
  // that never finished. Error: "check artifact: %w".
  [[nodiscard]] base::Result<bool> IsUnfinishedUpload(std::string_view storagePath) const;
  // Aborts the multipart uploads of exactly that key and deletes its claim,
  // for a caller that knows their owner is gone. Error: "drop unfinished upload: %w".
  [[nodiscard]] base::Result<void> DropUnfinishedUpload(std::string_view storagePath) const;

  // Undoes the multipart uploads that a killed process left (their markers
  // in the staging directory): aborts them and deletes their claims; the
  // keys whose claims went. Run at start, before anything uploads. Error:
  // "finish interrupted uploads: %w".
  [[nodiscard]] base::Result<std::vector<std::string>> FinishInterruptedCommits() const;

  // Not offered: the orphan sweep is not run against a bucket.
  [[nodiscard]] base::Result<std::vector<std::string>> ListArtifacts() const override;
  // Nothing is ever moved (nullopt): a bucket has no rename, and an orphan
  // object is left where it is for an operator to look at.
  [[nodiscard]] base::Result<std::optional<MovedAside>> MoveAside(std::string_view storagePath,
                                                                  std::string_view stamp) const override;

  // The object stays where it is; a marker file
  // "<StagingDir>/.deleting/<tag>/<storagePath>" records the delete in
  // progress, so that a restart can settle it by the release row (restore:
  // drop the marker; remove: delete the object, then the marker). False when
  // there is no object. Errors: those of the path check, "invalid set-aside
  // tag <tag>", "check artifact: %w", "mark artifact for delete: %w".
  [[nodiscard]] base::Result<bool> SetAsideForDelete(std::string_view storagePath, std::string_view tag) const override;
  [[nodiscard]] base::Result<std::vector<SetAside>> ListSetAside() const override;
  // Always true: the object never left its key.
  [[nodiscard]] base::Result<bool> RestoreSetAside(const SetAside& file) const override;
  [[nodiscard]] base::Result<void> RemoveSetAside(const SetAside& file) const override;

 private:
  friend base::Result<S3Store> NewS3(s3::Client client, s3::Client presigner, S3StoreOptions options);
  S3Store(s3::Client client, s3::Client presigner, S3StoreOptions options, LocalStore staging);

  [[nodiscard]] base::Result<std::string> keyOf(std::string_view storagePath) const;
  // What is at a key: nothing, the claim of an upload, or an object.
  enum class claim { None, Unfinished, Object };

  [[nodiscard]] base::Result<void> upload(const std::string& key, int fd, std::uint64_t size) const;
  [[nodiscard]] base::Result<void> uploadParts(const std::string& key, int fd) const;
  [[nodiscard]] base::Result<claim> claimState(const std::string& key) const;
  [[nodiscard]] base::Result<void> dropUpload(const std::string& key) const;
  [[nodiscard]] base::Result<ArtifactContent> stream(const std::string& key, const base::Context& ctx) const;

  s3::Client client_;
  s3::Client presigner_;
  S3StoreOptions options_;
  LocalStore staging_;
};

}  // namespace tidewell::storage
