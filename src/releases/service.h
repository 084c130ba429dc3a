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
#include "db/records.h"
#include "db/store.h"
#include "releases/signing.h"
#include "signing/key.h"
#include "storage/artifact_store.h"

namespace tidewell::releases {

// Bytes read from the upload per step.
inline constexpr std::size_t kCopyBufferSize = 32768;
// Leading bytes kept for content sniffing.
inline constexpr std::size_t kSniffBufferSize = 512;
// Longest release platform, in bytes.
inline constexpr std::size_t kPlatformLimit = 64;

// An upload without a byte: "uploaded artifact is empty".
extern const base::Error ErrEmptyArtifact;
// The uploaded bytes do not have the SHA-256 the client named: "checksum mismatch".
extern const base::Error ErrChecksumMismatch;

// What Upload does when the project has a release of this version, build and platform already.
enum class OnExisting {
  // Goes on, and fails at the commit (the storage path is taken) or with
  // ErrConflict at the insert, as the admin form expects.
  Fail,
  // Returns that release instead when it is active and holds the same bytes
  // (same SHA-256), discarding the new ones, so that a retried publish is
  // safe; ErrConflict otherwise. A storage path that another release holds,
  // or that a concurrent upload is committing to, is ErrConflict too.
  KeepIfIdentical,
};

// An upload that the pass receiving it already wrote whole to a file on disk,
// with what that pass computed on the way.
struct ReceivedFile {
  std::string Path;
  std::int64_t Size = 0;
  std::string SHA256;  // 64 lower-case hex digits
  std::string SHA512;  // 128 lower-case hex digits
  std::string Head;    // the first kSniffBufferSize bytes, or all of a shorter file
  // The signing (Service::StartSigning) whose observers saw the whole file;
  // without one, a service that signs reads Reader instead.
  std::shared_ptr<UploadSigning> Signing = nullptr;
};

// One upload. Version, Build, Platform and ReleaseNotes are taken untrimmed (the service trims).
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
  std::optional<std::int64_t> UploadedByAPIKeyID = std::nullopt;
  // The SHA-256 the bytes must have, as 64 hex digits in either case; "" checks nothing.
  std::string ExpectedSHA256 = {};
  // What the file is for, such as linux-x86_64; "" for any platform.
  std::string Platform = {};
  // A minisign signature (.minisig text) of the file by the service's key,
  // stored instead of one of the service's own once it verifies; "" for none.
  std::string Signature = {};
  OnExisting Existing = OnExisting::Fail;
  // Who uploads, for the audit entry written with the release row.
  audit::Actor Actor = {};
};

struct UploadResult {
  db::Project Project;  // as loaded at the start of the upload
  db::Release Release;  // as stored
  // The release was there already (OnExisting::KeepIfIdentical) and nothing new was stored.
  bool AlreadyStored = false;
};

// The steps of Delete after which ServiceOptions::DeleteStepDone runs.
enum class DeleteStep { FileSetAside, RowDeleted };

// What the service depends on besides the stores; tests set them.
struct ServiceOptions {
  // Names the directory below ".orphans" that files are moved to, and gives
  // the timestamp of signatures. Null: the system clock.
  std::shared_ptr<const base::Clock> Clock;
  // Runs once an upload's artifact is in place and before its release row is
  // written, with the storage path. Tests stop the process there to leave an
  // artifact without a row behind.
  std::function<void(std::string_view storagePath)> AfterCommit;
  // Runs after each step of Delete. Tests stop the process there to leave
  // what a crash between two steps leaves.
  std::function<void(DeleteStep step)> DeleteStepDone = nullptr;
  // The key that uploads are signed with; null: releases are not signed.
  std::shared_ptr<const signing::SigningKey> SigningKey = nullptr;
  // The nonces of signatures. Null: the operating system's generator.
  std::shared_ptr<base::RandomSource> Random = nullptr;
};

// The checks of Upload that need neither the database nor the bytes, in its
// order: "release version must be valid UTF-8 text without NUL bytes" and the
// same for "release build", "uploaded file name" and "release notes",
// "release version is required", "uploaded file name is invalid", "release
// checksum must be 64 hexadecimal digits", "release platform is invalid".
[[nodiscard]] base::Result<void> ValidateUpload(const UploadParams& params);

// A release platform as Upload stores it (after trimming): "" (any platform)
// or up to kPlatformLimit lower-case ASCII letters, digits, "-" and "_".
[[nodiscard]] bool IsValidPlatform(std::string_view platform);

// The check of Upload for release notes, for edits of stored notes: "release
// notes must be valid UTF-8 text without NUL bytes".
[[nodiscard]] base::Result<void> ValidateReleaseNotes(std::string_view notes);

// Shared by all requests. Its only mutable state is the set of storage paths
// that uploads are committing, behind one lock.
class Service {
 public:
  // logger may be null (nothing is logged).
  Service(db::Store store, std::shared_ptr<const storage::ArtifactStore> artifacts, const base::Logger* logger,
          ServiceOptions options);

  // Streams params.Reader into a staging file (SHA-256, SHA-512, size, the
  // sniff buffer and, with a signing key, the signing's observers in the same
  // pass, 32 KiB at a time), or takes params.Received over as that file,
  // signs it (minisign with the trusted comment "timestamp:<unix>\tfile:<stored
  // name>\tversion:<version>", and raw Ed25519), moves it to its storage path
  // and inserts the release with its audit entry (by params.Actor) in one
  // transaction. ctx bounds the database calls. On every failure
  // nothing it wrote stays behind: no staging file, and no artifact without
  // its row. A file already at the storage path that no release names, and
  // that no other upload is committing, is an orphan of a crash: it is moved
  // aside as MoveAsideOrphans does and the upload goes on. Errors, in the
  // order checked: "load upload project: %w" (ErrNotFound for a missing
  // project), those of ValidateUpload, ErrSigningNotConfigured (a signature
  // without a key), "create temp artifact: %w", "start release signing: %w",
  // "write temp artifact: %w", "read upload stream: %w", ErrEmptyArtifact, "close
  // temp artifact: %w", ErrChecksumMismatch, ErrSignatureInvalid, "sign
  // release: %w", "check existing release: %w"
  // and ErrConflict (OnExisting::KeepIfIdentical), "store artifact: %w"
  // (wrapping "artifact already exists at <path>" when the path is taken,
  // "check artifact owner: %w" or "move orphan artifact aside: %w"), "create
  // release metadata: %w" (ErrConflict when the project has this version,
  // build and platform).
  [[nodiscard]] base::Result<UploadResult> Upload(const base::Context& ctx, UploadParams params) const;

  // Moves every file below the artifact root that no release names (a crash
  // between an upload's commit and its row leaves one, and it would block
  // that storage path for good) to ".orphans/<UTC time>/<its storage path>",
  // such as .orphans/20261221T144501Z/acme/1.0/app.zip, and logs each at warn
  // level with its old and new path. ".tmp", ".orphans" and ".deleting" are
  // not looked into. Returns how many it moved; stops at the first failure. Errors:
  // "list artifacts: %w", "query release storage paths: %w" and its row
  // steps, "check artifact owner: %w", "move orphan artifact aside: %w".
  [[nodiscard]] base::Result<std::size_t> MoveAsideOrphans(const base::Context& ctx) const;

  // Deletes the release row and its artifact so that neither stays without
  // the other, whenever the process stops: the file is set aside first
  // (ArtifactStore::SetAsideForDelete), then the row is deleted with its audit
  // entry by `by` in one transaction, then the file removed; a failed row
  // delete puts the file back. A file that cannot be removed at the end
  // stays aside for FinishInterruptedDeletes, with a warning; the delete has
  // succeeded. A missing file is no error.
  // Errors: ErrNotFound when the row is gone (nothing touched; a row that
  // goes meanwhile leaves its file removed, or back when a newer release
  // names that path), "load release: %w" and "set artifact aside: %w"
  // (nothing changed), "delete release row: %w" (the file is back; when it
  // cannot be, it stays aside and FinishInterruptedDeletes puts it back).
  [[nodiscard]] base::Result<void> Delete(const base::Context& ctx, const db::Release& release,
                                          const audit::Actor& by) const;

  // Settles what a process stopped in the middle of Delete left below
  // ".deleting": a file whose release row still names it goes back to its
  // storage path (logged at warn level, "interrupted delete undone"), every
  // other one is removed ("interrupted delete finished"). A file whose
  // storage path is taken meanwhile stays where it is, with a warning. Run at
  // start, before MoveAsideOrphans. Returns how many files it settled; stops
  // at the first failure. Errors: "list set-aside artifacts: %w", "load
  // deleted release: %w", "restore set-aside artifact: %w", "remove set-aside
  // artifact: %w".
  [[nodiscard]] base::Result<std::size_t> FinishInterruptedDeletes(const base::Context& ctx) const;

  // The artifact at storagePath, ready to be sent as asked (see
  // storage::DownloadRequest). ErrNotFound (not wrapped) when the
  // file is missing; other failures, a refused path among them: "open
  // artifact: %w" (testing as storage::ErrUnavailable when the store is out of reach).
  [[nodiscard]] base::Result<storage::ArtifactContent> Artifact(std::string_view storagePath,
                                                                const storage::DownloadRequest& asked = {}) const;

  // The key uploads are signed with; null when they are not.
  [[nodiscard]] const signing::SigningKey* SigningKey() const { return signingKey_.get(); }

  // A fresh signing for one upload, whose observers the pass receiving the
  // bytes feeds; null when the service does not sign. Errors: "draw an Ed25519 nonce: %w".
  [[nodiscard]] base::Result<std::shared_ptr<UploadSigning>> StartSigning() const;

 private:
  class committing;

  // Moves the file at storagePath aside unless a release names it or another
  // upload is committing to it; the caller has entered storagePath in
  // committing_. True when it moved something.
  [[nodiscard]] base::Result<bool> moveAsideIfOrphan(const base::Context& ctx, const std::string& storagePath,
                                                     const std::string& stamp) const;

  db::Store store_;
  std::shared_ptr<const storage::ArtifactStore> artifacts_;
  const base::Logger* logger_;
  std::shared_ptr<const base::Clock> clock_;
  // The active release of the upload's version, build and platform when it has the
  // bytes of checksum, else ErrConflict (OnExisting::KeepIfIdentical). nullopt
  // when the project has no such release.
  [[nodiscard]] base::Result<std::optional<db::Release>> existingRelease(
      const base::Context& ctx, std::int64_t projectID, std::string_view version, std::string_view build,
      std::string_view platform, std::string_view checksum) const;

  std::function<void(std::string_view)> afterCommit_;
  std::function<void(DeleteStep)> deleteStepDone_;
  std::shared_ptr<const signing::SigningKey> signingKey_;
  std::shared_ptr<base::RandomSource> random_;
  std::shared_ptr<committing> committing_;
};

// The service over the shared store and artifact store; logger may be null.
[[nodiscard]] Service NewService(db::Store store, std::shared_ptr<const storage::ArtifactStore> artifacts,
                                 const base::Logger* logger = nullptr, ServiceOptions options = {});

}  // namespace tidewell::releases
