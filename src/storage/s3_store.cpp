/*
 * Keeps artifacts as objects in a bucket, while a LocalStore on the staging directory holds what
 * must live on local disk: staging files, markers of multipart uploads and markers of deletes. A
 * storage path is cleaned and prefixed to form the object key before a request is made. Commits go
 * through upload, which picks a single conditional PUT or a claimed multipart upload by size.
 * Downloads look at the object first, then answer with a presigned URL or a reader that streams
 * it. A delete writes a marker and leaves the object alone until RemoveSetAside.
 */
#include "storage/s3_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"

namespace tidewell::storage {
namespace {

constexpr unsigned kDirMode = 0750;

// True for a name that can serve as exactly one directory level: "42" passes, while "", "..", and
// "a/b" do not. SetAsideForDelete needs this because the tag becomes a directory below
// ".deleting".
bool validElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The storage path in clean form, refused as LocalStore refuses it.
base::Result<std::string> cleanStoragePath(std::string_view storagePath) {
  std::string cleaned = base::CleanPath(base::TrimSpace(storagePath));
  if (cleaned == ".") return base::Fail("artifact path is required");
  if (base::IsAbsPath(cleaned)) return base::Fail("artifact path must be relative");
  // Cleaning has already folded inner "..", so only a leading one can still leave the root:
  // "a/../b" has become "b", "a/../../b" has become "../b" and is refused, and a name such as
  // "..b" is allowed.
  if (cleaned == ".." || cleaned.starts_with("../")) return base::Fail("artifact path escapes storage root");
  return cleaned;
}

// A failed S3 request as the download sees it: not there, or storage out of reach.
base::Error downloadError(const base::Error& err) {
  // Only a missing object may test as ErrNotExist; every other failure, a refused request
  // included, is reported as ErrUnavailable with the client's message.
  if (base::Is(err, s3::ErrNotFound)) return base::Wrap("open artifact", ErrNotExist);
  return base::Detail(ErrUnavailable, err.Message());
}

// Feeds a descriptor to PutObject as the request body, from the current file offset on. It borrows
// the descriptor, so the owner must keep it open until the request is over. A read cut short by a
// signal is repeated, and 0 means the end of the file.
class fdReader final : public base::Reader {
 public:
  explicit fdReader(int fd) : fd_(fd) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::Fail(base::SysError("read", errno));
    }
  }

 private:
  int fd_;
};

// Fills buffer from fd as far as it goes; less only at the end of the file.
base::Result<std::size_t> readFull(int fd, std::string& buffer) {
  std::size_t filled = 0;
  // One read may return less than asked, so it goes on until the buffer is full. This matters
  // because a short part in the middle of a multipart upload can be refused; only the last may be
  // small.
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::SysError("read", errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

base::Result<void> syncDir(const std::string& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // On Linux a new directory entry is sure to survive a power cut only after its directory is
  // flushed, not just the file.
  if (!fd.Valid() || ::fsync(fd.Get()) != 0) return base::Fail(base::SysError("sync " + dir, errno));
  return {};
}

}  // namespace

base::Result<S3Store> NewS3(s3::Client client, s3::Client presigner, S3StoreOptions options) {
  // Runs before options is moved from below; it also creates the staging directory and clears the
  // "upload-*" files left in it.
  auto staging = NewLocal(options.StagingDir);
  if (!staging) return base::Fail(staging.error());
  return S3Store(std::move(client), std::move(presigner), std::move(options), std::move(*staging));
}

S3Store::S3Store(s3::Client client, s3::Client presigner, S3StoreOptions options, LocalStore staging)
    : client_(std::move(client)),
      presigner_(std::move(presigner)),
      options_(std::move(options)),
      staging_(std::move(staging)) {}

base::Result<std::string> S3Store::keyOf(std::string_view storagePath) const {
  auto cleaned = cleanStoragePath(storagePath);
  if (!cleaned) return base::Fail(cleaned.error());
  // No separator is added: prefix "art/" and path "v1/a.zip" give "art/v1/a.zip".
  return options_.Prefix + *cleaned;
}

base::Result<TempFile> S3Store::CreateTemp(std::string_view pattern) const { return staging_.CreateTemp(pattern); }

base::Result<TempFile> S3Store::AdoptTemp(std::string_view filePath, std::string_view pattern) const {
  return staging_.AdoptTemp(filePath, pattern);
}

base::Result<void> S3Store::RemoveTemp(std::string_view tempPath) const { return staging_.RemoveTemp(tempPath); }

base::Result<void> S3Store::CommitTemp(std::string_view tempPath, std::string_view storagePath) const {
  auto key = keyOf(storagePath);
  if (!key) return base::Fail(key.error());

  // A fresh descriptor starts at offset 0, whatever the writer's or adopter's descriptor did, so
  // the size from fstat and the bytes sent both cover the whole file.
  base::UniqueFd file(::open(std::string(tempPath).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.Valid() || ::fstat(file.Get(), &info) != 0) {
    return base::Fail(base::Wrap("open temp artifact", base::SysError("open " + std::string(tempPath), errno)));
  }
  auto sent = upload(*key, file.Get(), static_cast<std::uint64_t>(info.st_size));
  if (!sent) {
    // Comes from the conditional PUT, either the artifact itself or the claim of a multipart
    // upload, and means that the key was taken.
    if (base::Is(sent.error(), s3::ErrPreconditionFailed)) {
      return base::Fail(base::Error("artifact already exists at " + std::string(storagePath)));
    }
    return base::Fail("upload artifact", sent);
  }
  // The object is the artifact now; a staging file left behind only costs space.
  (void)staging_.RemoveTemp(tempPath);
  return {};
}

// Only a single PUT can be made conditional (If-None-Match: *); the gateways
// ignore it on CompleteMultipartUpload and on copies. A multipart upload
// therefore first claims its key with an empty object that such a PUT
// creates, so that of two servers sharing the bucket only one goes on, and
// then completes over its own claim. Every failure aborts the upload and
// deletes the claim, so nothing is left in the bucket; a marker file in the
// staging directory names the key meanwhile, for the next start to clean up
// after a crash.
base::Result<void> S3Store::upload(const std::string& key, int fd, std::uint64_t size) const {
  // A file of exactly PartSize still goes as one PUT, which is also the way an empty file takes.
  if (size <= options_.PartSize) {
    fdReader body(fd);
    auto put = client_.PutObject(key, body, size, {.IfNoneMatch = true});
    if (!put) return base::Fail(put.error());
    return {};
  }
  auto marker = staging_.CreateTemp(std::string(kClaimMarkerPrefix) + "*");
  if (!marker) return base::Fail(marker.error());
  const std::string markerPath = marker->Path;
  const auto dropMarker = [&] { (void)staging_.RemoveTemp(markerPath); };
  // The key has to be on disk before the claim is made in the bucket, or a crash in between would
  // leave a claim that no marker names. Until then nothing is in the bucket, so a failure only has
  // the marker to remove.
  if (auto written = base::WriteAll(marker->File.Get(), key, "write upload marker"); !written) {
    dropMarker();
    return base::Fail(written.error());
  }
  if (auto closed = SyncAndClose(marker->File); !closed) {
    dropMarker();
    return base::Fail(closed.error());
  }
  auto sent = uploadParts(key, fd);
  dropMarker();
  return sent;
}

base::Result<void> S3Store::uploadParts(const std::string& key, int fd) const {
  auto claimed = client_.PutObject(key, std::string_view(),
                                   {.ContentType = std::string(kUnfinishedUploadType), .IfNoneMatch = true});
  // No undo here: when the PUT is refused, the object under the key belongs to someone else and
  // must not be deleted.
  if (!claimed) return base::Fail(claimed.error());
  auto id = client_.CreateMultipartUpload(key);
  const auto undo = [&](const base::Error& err) {
    // When CreateMultipartUpload itself failed there is no upload to abort, and only the claim is
    // deleted. Errors of the clean-up are dropped so that the caller sees the first one.
    if (id) (void)client_.AbortMultipartUpload(key, *id);
    (void)client_.DeleteObject(key);
    return base::Fail(err);
  };
  if (!id) return undo(id.error());
  std::vector<s3::CompletedPart> parts;
  // One buffer of PartSize serves all parts in turn, so each running multipart upload holds that
  // much memory.
  std::string buffer(options_.PartSize, '\0');
  for (int number = 1;; ++number) {
    // With a PartSize of 8 MiB, a 20 MiB file gives parts 1 to 3 of 8, 8 and 4 MiB, and the fourth
    // read returns 0 and ends the loop. A 16 MiB file ends after two full parts, with no empty one
    // sent.
    auto filled = readFull(fd, buffer);
    if (!filled) return undo(filled.error());
    if (*filled == 0) break;
    // Cut to what was read, as the rest of the buffer still holds bytes of the part before.
    auto etag = client_.UploadPart(key, *id, number, std::string_view(buffer).substr(0, *filled));
    if (!etag) return undo(etag.error());
    parts.push_back({number, std::move(*etag)});
  }
  auto done = client_.CompleteMultipartUpload(key, *id, parts);
  if (!done) return undo(done.error());
  return {};
}

base::Result<void> S3Store::Remove(std::string_view storagePath) const {
  auto key = keyOf(storagePath);
  if (!key) return base::Fail(key.error());
  auto removed = client_.DeleteObject(*key);
  if (!removed && !base::Is(removed.error(), s3::ErrNotFound)) return base::Fail("remove artifact", removed);
  return {};
}

base::Result<ArtifactContent> S3Store::OpenForDownload(std::string_view storagePath,
                                                       const DownloadRequest& asked) const {
  auto key = keyOf(storagePath);
  if (!key) return base::Fail(key.error());
  // The reader path makes its own look at the object, so the one below is only for redirects.
  if (options_.Download == S3Download::Proxy || asked.NoRedirect) return stream(*key, asked.Ctx);
  // A URL can be signed for a key that does not exist; looking first lets a missing artifact fail
  // here instead of at the client after the redirect.
  auto head = client_.HeadObject(*key, asked.Ctx);
  if (!head) return base::Fail(downloadError(head.error()));
  auto url = presigner_.PresignGet(*key, options_.PresignTTL, {asked.ContentDisposition, asked.ContentType});
  if (!url) return base::Fail(base::Detail(ErrUnavailable, url.error().Message()));
  return Redirect{std::move(*url)};
}

// The object's size from a look (so that a missing object or an unreachable
// store is answered before any byte goes out), and a reader that makes one
// GET per span asked, with a copy of the client: it may outlive the store.
base::Result<ArtifactContent> S3Store::stream(const std::string& key, const base::Context& ctx) const {
  auto head = client_.HeadObject(key, ctx);
  if (!head) return base::Fail(downloadError(head.error()));
  const auto size = static_cast<std::int64_t>(head->ContentLength.value_or(0));
  auto read = [client = client_, key](const base::Context& readCtx, ByteSpan span,
                                      const ChunkSink& sink) -> base::Result<void> {
    // An empty span has no last byte: with Start 0 the end below would be -1, which turns into a
    // huge unsigned number.
    if (span.Length <= 0) return {};
    // ByteRange takes the last byte inclusively, so Start 100 and Length 50 ask for bytes 100 to
    // 149.
    const s3::ByteRange range{static_cast<std::uint64_t>(span.Start),
                              static_cast<std::uint64_t>(span.Start + span.Length - 1)};
    auto got = client.GetObject(key, range, sink, readCtx);
    if (!got) return base::Fail("read artifact", got);
    return {};
  };
  return StreamedFile{size, std::move(read)};
}

base::Result<std::string> S3Store::ObjectSHA256(std::string_view storagePath) const {
  auto key = keyOf(storagePath);
  if (!key) return base::Fail(key.error());
  base::Sha256 digest;
  // Hashes chunk by chunk, so the object is never held in memory whole.
  const s3::BodySink sink = [&](std::string_view chunk) -> base::Result<void> {
    digest.Update(chunk);
    return {};
  };
  auto got = client_.GetObject(*key, std::nullopt, sink);
  if (!got) {
    // MoveToBucket relies on this error to tell an object still to be copied from a request that
    // failed.
    if (base::Is(got.error(), s3::ErrNotFound)) return base::Fail(base::Wrap("read back artifact", ErrNotExist));
    return base::Fail("read back artifact", got);
  }
  return digest.FinishHex();
}

base::Result<std::vector<std::string>> S3Store::ListArtifacts() const {
  // Fails rather than returning an empty list, which a caller would take for a store without
  // artifacts.
  return base::Fail("list artifacts: not offered for object storage");
}

base::Result<std::optional<MovedAside>> S3Store::MoveAside(std::string_view storagePath,
                                                           std::string_view /*stamp*/) const {
  auto key = keyOf(storagePath);
  if (!key) return base::Fail(key.error());
  // The path is still checked, but no object is touched; nullopt tells the caller that nothing was
  // moved.
  return std::nullopt;
}

base::Result<bool> S3Store::SetAsideForDelete(std::string_view storagePath, std::string_view tag) const {
  auto cleaned = cleanStoragePath(storagePath);
  if (!cleaned) return base::Fail(cleaned.error());
  if (!validElement(tag)) return base::Fail("invalid set-aside tag " + base::Quote(tag));
  if (auto head = client_.HeadObject(options_.Prefix + *cleaned); !head) {
    if (base::Is(head.error(), s3::ErrNotFound)) return false;
    return base::Fail("check artifact", head);
  }
  const std::string deleting = base::JoinPath(options_.StagingDir, kDeletingDir);
  const std::string marker = base::JoinPath(base::JoinPath(deleting, tag), *cleaned);
  const std::string parent = std::filesystem::path(marker).parent_path().string();
  if (auto made = base::MakeDirs(parent, kDirMode); !made) return base::Fail("mark artifact for delete", made);
  // The marker is an empty file whose path below ".deleting" carries the tag and the storage path,
  // which is how ListSetAside gets them back. Without O_EXCL, marking the same artifact again
  // under the same tag succeeds.
  base::UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.Valid()) return base::Fail(base::Wrap("mark artifact for delete", base::SysError("open " + marker, errno)));
  if (auto closed = SyncAndClose(fd); !closed) return base::Fail("mark artifact for delete", closed);
  // Every directory from the marker's up to ".deleting" may be new.
  for (std::string dir = parent;; dir = std::filesystem::path(dir).parent_path().string()) {
    if (auto synced = syncDir(dir); !synced) return base::Fail("mark artifact for delete", synced);
    // For tag "42" and path "v1/a.zip" this flushes ".deleting/42/v1", then ".deleting/42", then
    // ".deleting", where the length test stops the walk.
    if (dir.size() <= deleting.size()) break;
  }
  return true;
}

base::Result<std::vector<SetAside>> S3Store::ListSetAside() const { return staging_.ListSetAside(); }

base::Result<bool> S3Store::RestoreSetAside(const SetAside& file) const {
  // The object never left its key, so dropping the marker is the whole restore, and the path can't
  // have been taken meanwhile.
  if (auto dropped = staging_.RemoveSetAside(file); !dropped) return base::Fail(dropped.error());
  return true;
}

base::Result<void> S3Store::RemoveSetAside(const SetAside& file) const {
  // The object goes before the marker: if its deletion fails, the marker stays and ListSetAside
  // still reports the artifact, so the step can be repeated. An object already gone passes as
  // success.
  if (auto removed = Remove(file.StoragePath); !removed) return base::Fail("remove set-aside artifact", removed);
  return staging_.RemoveSetAside(file);
}

}  // namespace tidewell::storage
