// LocalStore: the ArtifactStore that keeps the artifact files of the
// releases in one directory tree on local disk. It is the only code that
// turns a storage path (relative, "/" separated, as kept in a release row)
// into a file-system path, and refuses any that would leave the root. Uploads
// are written to a staging file in the root's ".tmp" and moved into place in
// one step, so a half-written artifact is never visible under a storage path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "storage/artifact_store.h"

namespace tidewell::storage {

// The directory below the root that receives the files MoveAside takes away.
inline constexpr std::string_view kOrphansDir = ".orphans";

// The directory below the root that holds the files of deletes in progress.
inline constexpr std::string_view kDeletingDir = ".deleting";

class LocalStore;

// Opens the store at rootDir (lexically cleaned, not made absolute): creates
// the root and its ".tmp" with missing parents (0750; existing directories are
// fine) and deletes the "upload-*" staging files a crash left in ".tmp".
// Error: "create artifact directory <dir>: %w".
[[nodiscard]] base::Result<LocalStore> NewLocal(std::string_view rootDir);

// Immutable after NewLocal; shared by all requests without a lock.
class LocalStore final : public ArtifactStore {
 public:
  [[nodiscard]] const std::string& RootDir() const { return rootDir_; }
  [[nodiscard]] const std::string& TempDir() const { return tempDir_; }

  // A new staging file in ".tmp" named after pattern, whose last "*" becomes a
  // random string (one is appended without a "*"). Created exclusively with
  // permissions 0600. The caller writes it, closes it (SyncAndClose, so that a
  // commit never exposes unwritten data) and then commits it or RemoveTemp's
  // it. Error: "create temp file: %w".
  [[nodiscard]] base::Result<TempFile> CreateTemp(std::string_view pattern) const override;

  // Takes over the finished file at filePath as a staging file, without copying
  // it: a hard link in ".tmp" named as CreateTemp names them, open read-only
  // (SyncAndClose flushes it like a written one). The file's own name stays
  // for its owner to remove. ErrNotLinkable (not wrapped) when no link is
  // possible, so that the caller can copy instead; other errors: "adopt temp
  // file: %w".
  [[nodiscard]] base::Result<TempFile> AdoptTemp(std::string_view filePath, std::string_view pattern) const override;

  // Moves the closed staging file at tempPath to storagePath, creating missing
  // parent directories (0750). Never replaces anything, also when another
  // commit gets there between the check and the move. The directories touched
  // are flushed before it returns, so a release row written afterwards never
  // names a file that a power cut can take away. The staging file stays where
  // it is on failure (the caller removes it). Errors: those of the path check
  // (see Open), "create artifact parent directory: %w", "artifact already
  // exists at <storagePath as passed>", "check artifact destination: %w",
  // "move artifact into place: %w", "sync artifact directory: %w" (the moved
  // file is taken back out).
  [[nodiscard]] base::Result<void> CommitTemp(std::string_view tempPath, std::string_view storagePath) const override;

  // Deletes the artifact at storagePath; one already gone counts as success.
  // Errors: those of the path check, "remove artifact: %w".
  [[nodiscard]] base::Result<void> Remove(std::string_view storagePath) const override;

  // Deletes tempPath exactly as given (not resolved, not checked to lie in
  // ".tmp"); nothing to do for a blank path, and one already gone is fine.
  // Error: "remove temp artifact: %w".
  [[nodiscard]] base::Result<void> RemoveTemp(std::string_view tempPath) const override;

  // The artifact at storagePath, open read-only; the caller closes it. Errors:
  // "artifact path is required" (empty, blanks, "." or cleaning to it),
  // "artifact path must be relative", "resolve artifact path: %w", "artifact
  // path escapes storage root", "open artifact: %w" (tests as ErrNotExist when
  // the file is missing). The check is lexical: symbolic links are not looked at.
  [[nodiscard]] base::Result<base::UniqueFd> Open(std::string_view storagePath) const;

  // The artifact at storagePath as a LocalFile: Open, then its size. Errors:
  // those of Open, "fstat: %w", "read <storagePath>: is a directory" (a
  // directory opens like a file but is no artifact; refusing it here spares
  // the download a half-sent answer). The whole file, whatever was asked; the
  // headers are the caller's to set.
  [[nodiscard]] base::Result<ArtifactContent> OpenForDownload(std::string_view storagePath,
                                                              const DownloadRequest& asked) const override;

  // The storage path of everything below the root that is not a directory,
  // sorted, leaving out ".tmp", ".orphans" and ".deleting". A symbolic link to a directory
  // counts as one and is not walked; other links are listed. Error: "list
  // artifacts: %w".
  [[nodiscard]] base::Result<std::vector<std::string>> ListArtifacts() const override;

  // Renames what lies at storagePath to ".orphans/<stamp>/<storagePath>",
  // creating the directories (0750). Nothing is copied, deleted or replaced:
  // when that name is taken, "<stamp>-2", "<stamp>-3" and so on are tried.
  // storagePath must be in clean form, as ListArtifacts gives it and release
  // rows keep it; it is not trimmed. stamp is one path element. nullopt when
  // there is nothing to move: no entry, or a directory or a link to one
  // (left where it is).
  // Errors: those of the path check (see Open), "create orphan directory:
  // %w", "move artifact aside: %w".
  [[nodiscard]] base::Result<std::optional<MovedAside>> MoveAside(std::string_view storagePath,
                                                                  std::string_view stamp) const override;

  // The first step of a delete that never leaves a row without its file nor a
  // file without its row: renames the file at storagePath to
  // ".deleting/<tag>/<storagePath>" (tag is one path element, such as the
  // release id), creating the directories (0750), and flushes both
  // directories, so that the row can go next and the file still come back
  // when that fails (RestoreSetAside) or be removed once it is gone
  // (RemoveSetAside). False when there is no file to move (nothing there, or
  // a directory). Errors: those of the path check (see Open), "invalid
  // set-aside tag <tag>", "create deleting directory: %w", "set artifact
  // aside: %w" (also when that name is taken).
  [[nodiscard]] base::Result<bool> SetAsideForDelete(std::string_view storagePath, std::string_view tag) const override;

  // Every file below ".deleting", sorted by tag and storage path. None
  // without that directory. Error: "list set-aside artifacts: %w".
  [[nodiscard]] base::Result<std::vector<SetAside>> ListSetAside() const override;

  // Moves a set-aside file back to its storage path, creating missing parents
  // and never replacing anything. False when the storage path is taken (the
  // file stays aside). Errors: those of the path check, "restore set-aside
  // artifact: %w".
  [[nodiscard]] base::Result<bool> RestoreSetAside(const SetAside& file) const override;

  // Deletes a set-aside file and the directories below ".deleting" that it
  // leaves empty; one already gone counts as success. Errors: those of the
  // path check, "remove set-aside artifact: %w".
  [[nodiscard]] base::Result<void> RemoveSetAside(const SetAside& file) const override;

 private:
  // The file-system path of a set-aside file, after the checks of its parts.
  [[nodiscard]] base::Result<std::string> setAsidePath(const SetAside& file) const;

  // A fresh path in ".tmp" after pattern: its last "*" (or its end) becomes a random string.
  [[nodiscard]] base::Result<std::string> tempName(std::string_view pattern, base::CryptoRandom& random) const;

  // The file-system path of storagePath below the root, after the checks of Open.
  [[nodiscard]] base::Result<std::string> absolutePath(std::string_view storagePath) const;

  friend base::Result<LocalStore> NewLocal(std::string_view rootDir);
  LocalStore(std::string rootDir, std::string tempDir) : rootDir_(std::move(rootDir)), tempDir_(std::move(tempDir)) {}

  std::string rootDir_;
  std::string tempDir_;
};

}  // namespace tidewell::storage
