// ArtifactStore: where the artifact files of the releases are kept, reached
// by storage path (relative, "/" separated, as kept in a release row). The
// release service reaches artifacts only through it, so that the place they
// are kept can change without the service knowing. An upload is staged in a
// local file and then put under its storage path in one step that never
// replaces anything, so a half-written artifact is never visible there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace tidewell::storage {

// The file or directory does not exist: "no such file or directory".
// Errors of OpenForDownload carry it through their wrapping.
extern const base::Error ErrNotExist;
// AdoptTemp cannot take the file over without copying it (another file
// system, or one without hard links): "file cannot be linked into the staging
// directory".
extern const base::Error ErrNotLinkable;
// The place the artifacts are kept cannot be reached or refused the request:
// "artifact storage unavailable". OpenForDownload's errors test as it then.
extern const base::Error ErrUnavailable;

// A file that a delete set aside under Tag, to be restored or removed.
struct SetAside {
  std::string Tag;
  std::string StoragePath;
  bool operator==(const SetAside&) const = default;
};

// Where MoveAside took a file from and where it put it, for the log.
struct MovedAside {
  std::string From;
  std::string To;
};

// A staging file just created: a local file open read-write at offset 0.
struct TempFile {
  base::UniqueFd File;
  std::string Path;
};

// An artifact on local disk, open read-only, served from the descriptor.
struct LocalFile {
  base::UniqueFd File;
  std::int64_t Size = 0;
};

// An artifact that the client fetches from elsewhere: a URL, valid for a
// while, that answers with the headers DownloadRequest asked for.
struct Redirect {
  std::string URL;
};

// Bytes [Start, Start + Length) of an artifact.
struct ByteSpan {
  std::int64_t Start = 0;
  std::int64_t Length = 0;
};

// Takes an artifact's bytes in order; an error stops the read.
using ChunkSink = std::function<base::Result<void>(std::string_view chunk)>;

// An artifact kept elsewhere that the server reads while it sends it. Read
// sends the bytes of span to sink and blocks its thread meanwhile (a pool
// thread's, not a loop thread's); ctx ends it early. It holds what it needs,
// so it may outlive the store. Errors: "read artifact: %w".
struct StreamedFile {
  std::int64_t Size = 0;
  std::function<base::Result<void>(const base::Context& ctx, ByteSpan span, const ChunkSink& sink)> Read;
};

// What a download is answered from; every caller visits all of the kinds.
using ArtifactContent = std::variant<LocalFile, Redirect, StreamedFile>;

// What a download will answer with, for a store whose answer is not the
// server's own (the headers) or that need not fetch every byte.
struct DownloadRequest {
  std::string ContentDisposition;
  std::string ContentType;
  // The client sends its credentials on to wherever it is redirected: the
  // store must answer with the bytes, not a redirect.
  bool NoRedirect = false;
  // The request's: ends a look-up that the store makes before it answers.
  base::Context Ctx = base::Context::Background();
};

// Flushes a staging file to the disk and closes it; the descriptor is gone
// either way. Errors: "fsync: %w", "close: %w".
[[nodiscard]] base::Result<void> SyncAndClose(base::UniqueFd& file);

// Shared by all requests without a lock: every operation is const.
class ArtifactStore {
 public:
  virtual ~ArtifactStore() = default;

  // A new staging file named after pattern, whose last "*" becomes a random
  // string. The caller writes it, closes it (SyncAndClose) and then commits it
  // or RemoveTemp's it.
  [[nodiscard]] virtual base::Result<TempFile> CreateTemp(std::string_view pattern) const = 0;

  // Takes over the finished file at filePath (a spooled upload) as a staging
  // file without copying it, open read-only; the file's own name stays for its
  // owner to remove. ErrNotLinkable (not wrapped) when that is not possible,
  // so that the caller copies it into a CreateTemp file instead.
  [[nodiscard]] virtual base::Result<TempFile> AdoptTemp(std::string_view filePath, std::string_view pattern) const = 0;

  // Puts the closed staging file at tempPath under storagePath, durably, and
  // never replaces anything there, also when another commit gets there at the
  // same time ("artifact already exists at <storagePath as passed>"). The
  // staging file stays on failure (the caller removes it).
  [[nodiscard]] virtual base::Result<void> CommitTemp(std::string_view tempPath,
                                                      std::string_view storagePath) const = 0;

  // Deletes the artifact at storagePath; one already gone counts as success.
  [[nodiscard]] virtual base::Result<void> Remove(std::string_view storagePath) const = 0;

  // Deletes the staging file at tempPath; a blank path or one already gone is fine.
  [[nodiscard]] virtual base::Result<void> RemoveTemp(std::string_view tempPath) const = 0;

  // The artifact at storagePath, ready to be sent as asked. A missing one
  // fails with an error that tests as ErrNotExist; so does nothing else.
  [[nodiscard]] virtual base::Result<ArtifactContent> OpenForDownload(std::string_view storagePath,
                                                                      const DownloadRequest& asked) const = 0;

  // The storage path of every artifact, sorted, leaving out staging files and
  // what MoveAside and SetAsideForDelete took away.
  [[nodiscard]] virtual base::Result<std::vector<std::string>> ListArtifacts() const = 0;

  // Takes the artifact at storagePath (in clean form, as ListArtifacts gives
  // it) out of the way of uploads, keeping it under a name made of stamp (one
  // path element) and storagePath; nothing is deleted or replaced. nullopt
  // when there is nothing to move.
  [[nodiscard]] virtual base::Result<std::optional<MovedAside>> MoveAside(std::string_view storagePath,
                                                                          std::string_view stamp) const = 0;

  // The first step of a delete: durably takes the artifact at storagePath
  // away under tag (one path element, such as the release id), so that it can
  // come back (RestoreSetAside) or go for good (RemoveSetAside), also after a
  // restart (ListSetAside). False when there is no artifact there.
  [[nodiscard]] virtual base::Result<bool> SetAsideForDelete(std::string_view storagePath,
                                                             std::string_view tag) const = 0;

  // Every artifact set aside and neither restored nor removed, sorted by tag and storage path.
  [[nodiscard]] virtual base::Result<std::vector<SetAside>> ListSetAside() const = 0;

  // Puts a set-aside artifact back under its storage path, never replacing
  // anything; false when the path is taken (it stays aside).
  [[nodiscard]] virtual base::Result<bool> RestoreSetAside(const SetAside& file) const = 0;

  // Deletes a set-aside artifact; one already gone counts as success.
  [[nodiscard]] virtual base::Result<void> RemoveSetAside(const SetAside& file) const = 0;

 protected:
  ArtifactStore() = default;
  ArtifactStore(const ArtifactStore&) = default;
  ArtifactStore& operator=(const ArtifactStore&) = default;
  ArtifactStore(ArtifactStore&&) = default;
  ArtifactStore& operator=(ArtifactStore&&) = default;
};

}  // namespace tidewell::storage
