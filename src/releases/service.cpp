#include "releases/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "audit/events.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "db/errors.h"
#include "releases/content_type.h"
#include "releases/naming.h"

namespace tidewell::releases {

namespace {

constexpr std::string_view kStagingPattern = "upload-*";

// The staging file of one upload. Unless it was committed, it is closed and
// removed when this goes away, on every path out of Upload.
class staging {
 public:
  staging(const storage::LocalStore& store, storage::TempFile file) : store_(store), file_(std::move(file)) {}
  ~staging() {
    if (committed_) return;
    file_.File = base::UniqueFd();
    (void)store_.RemoveTemp(file_.Path);
  }
  staging(const staging&) = delete;
  staging& operator=(const staging&) = delete;

  [[nodiscard]] const std::string& path() const { return file_.Path; }

  [[nodiscard]] base::Result<void> write(std::string_view data) {
    return base::WriteAll(file_.File.Get(), data, "write " + file_.Path);
  }

  // Flushed before closing: a commit must never expose data still in the page cache.
  [[nodiscard]] base::Result<void> close() { return storage::SyncAndClose(file_.File); }

  void committed() { committed_ = true; }

 private:
  const storage::LocalStore& store_;
  storage::TempFile file_;
  bool committed_ = false;
};

// Text that can be stored and shown as it came: valid UTF-8 without NUL bytes.
bool isStorableText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && base::IsValidUTF8(text);
}

// The name of a directory below ".orphans": the UTC time as 20261221T144501Z.
std::string orphanStamp(base::Time now) {
  std::string stamp = base::formatTimestamp(now);
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  return stamp;
}

}  // namespace

// The storage paths that uploads are committing, each from before its commit
// until its row is written or its file removed, with the number of uploads at
// each. A file at a path someone else holds may have its row still to come.
class Service::committing {
 public:
  // Holds a path for as long as it lives.
  class entry {
   public:
    entry(committing& set, std::string path) : set_(set), path_(std::move(path)) {}
    ~entry() { set_.leave(path_); }
    entry(const entry&) = delete;
    entry& operator=(const entry&) = delete;

   private:
    committing& set_;
    std::string path_;
  };

  [[nodiscard]] std::unique_ptr<entry> enter(const std::string& path) {
    {
      const std::lock_guard lock(mu_);
      ++holders_[path];
    }
    return std::make_unique<entry>(*this, path);
  }

  // True when only the caller holds path.
  [[nodiscard]] bool alone(const std::string& path) const {
    const std::lock_guard lock(mu_);
    const auto it = holders_.find(path);
    return it != holders_.end() && it->second == 1;
  }

 private:
  void leave(const std::string& path) {
    const std::lock_guard lock(mu_);
    if (const auto it = holders_.find(path); it != holders_.end() && --it->second == 0) holders_.erase(it);
  }

  mutable std::mutex mu_;
  std::unordered_map<std::string, int> holders_;
};

Service::Service(db::Store store, storage::LocalStore artifacts, const base::Logger* logger, ServiceOptions options)
    : store_(std::move(store)),
      artifacts_(std::move(artifacts)),
      logger_(logger),
      clock_(options.Clock ? std::move(options.Clock) : std::make_shared<base::SystemClock>()),
      afterCommit_(std::move(options.AfterCommit)),
      committing_(std::make_shared<committing>()) {}

Service NewService(db::Store store, storage::LocalStore artifacts, const base::Logger* logger, ServiceOptions options) {
  return Service(std::move(store), std::move(artifacts), logger, std::move(options));
}

base::Result<bool> Service::moveAsideIfOrphan(const base::Context& ctx, const std::string& storagePath,
                                              const std::string& stamp) const {
  if (!committing_->alone(storagePath)) return false;
  auto named = store_.Releases.StoragePathInUse(ctx, storagePath);
  if (!named) return base::Fail("check artifact owner", named);
  if (*named) return false;
  auto moved = artifacts_.MoveAside(storagePath, stamp);
  if (!moved) return base::Fail("move orphan artifact aside", moved);
  if (!*moved) return false;
  if (logger_ != nullptr) {
    logger_->Warn("orphan artifact moved aside", {{"from", (*moved)->From}, {"to", (*moved)->To}});
  }
  return true;
}

base::Result<std::size_t> Service::MoveAsideOrphans(const base::Context& ctx) const {
  auto files = artifacts_.ListArtifacts();
  if (!files) return base::Fail(files.error());
  // Read after the listing: a file committed before it has its row by now, or is still held.
  auto named = store_.Releases.ListStoragePaths(ctx);
  if (!named) return base::Fail(named.error());
  const std::unordered_set<std::string> owned(named->begin(), named->end());
  const std::string stamp = orphanStamp(clock_->Now());
  std::size_t moved = 0;
  for (const std::string& path : *files) {
    if (owned.contains(path)) continue;
    const auto held = committing_->enter(path);
    auto done = moveAsideIfOrphan(ctx, path, stamp);
    if (!done) return base::Fail(done.error());
    if (*done) ++moved;
  }
  return moved;
}

base::Result<UploadResult> Service::Upload(const base::Context& ctx, UploadParams params) const {
  auto project = store_.Projects.GetByID(ctx, params.ProjectID);
  if (!project) return base::Fail("load upload project", project);

  const std::pair<const std::string&, std::string_view> texts[] = {
      {params.Version, "release version"},
      {params.Build, "release build"},
      {params.OriginalFilename, "uploaded file name"},
      {params.ReleaseNotes, "release notes"},
  };
  for (const auto& [text, field] : texts) {
    if (!isStorableText(text)) return base::Fail(std::string(field) + " must be valid UTF-8 text without NUL bytes");
  }

  const std::string version(base::TrimSpace(params.Version));
  if (version.empty()) return base::Fail("release version is required");
  const std::string filename = sanitizeFilename(params.OriginalFilename);
  if (filename.empty()) return base::Fail("uploaded file name is invalid");

  std::optional<staging> file;
  std::string checksum;
  std::string head;
  std::int64_t size = 0;
  if (params.Received) {
    auto adopted = artifacts_.AdoptTemp(params.Received->Path, kStagingPattern);
    if (adopted) {
      file.emplace(artifacts_, std::move(*adopted));
      checksum = std::move(params.Received->SHA256);
      head = params.Received->Head.substr(0, kSniffBufferSize);
      size = params.Received->Size;
    } else if (!base::Is(adopted.error(), storage::ErrNotLinkable)) {
      return base::Fail("create temp artifact", adopted);
    }
  }
  if (!file) {
    auto temp = artifacts_.CreateTemp(kStagingPattern);
    if (!temp) return base::Fail("create temp artifact", temp);
    file.emplace(artifacts_, std::move(*temp));

    // One pass: each chunk goes to the staging file, the digest and, at the start, the sniff buffer.
    base::Sha256 digest;
    const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
    head.reserve(kSniffBufferSize);
    while (params.Reader) {
      auto n = params.Reader->Read(std::span<char>(buffer.get(), kCopyBufferSize));
      if (!n) return base::Fail("read upload stream", n);
      if (*n == 0) break;
      const std::string_view chunk(buffer.get(), *n);
      if (head.size() < kSniffBufferSize) head.append(chunk.substr(0, kSniffBufferSize - head.size()));
      if (auto written = file->write(chunk); !written) return base::Fail("write temp artifact", written);
      digest.Update(chunk);
      size += static_cast<std::int64_t>(chunk.size());
    }
    checksum = digest.FinishHex();
  }
  if (size == 0) return base::Fail("uploaded artifact is empty");
  if (auto closed = file->close(); !closed) return base::Fail("close temp artifact", closed);

  const std::string contentType = detectContentType(head, params.DeclaredType);
  const std::string storagePath = buildStoragePath(project->Slug, version, params.Build, filename);
  const auto held = committing_->enter(storagePath);
  auto stored = artifacts_.CommitTemp(file->path(), storagePath);
  if (!stored) {
    // Whatever made the commit fail, an orphan in the way is the one cause this can mend.
    auto movedAside = moveAsideIfOrphan(ctx, storagePath, orphanStamp(clock_->Now()));
    if (!movedAside) return base::Fail("store artifact", movedAside);
    if (*movedAside) stored = artifacts_.CommitTemp(file->path(), storagePath);
    if (!stored) return base::Fail("store artifact", stored);
  }
  file->committed();
  if (afterCommit_) afterCommit_(storagePath);

  db::CreateReleaseParams row;
  row.ProjectID = project->ID;
  row.Version = version;
  row.Build = std::string(base::TrimSpace(params.Build));
  row.Filename = filename;
  row.StoragePath = storagePath;
  row.ChecksumSHA256 = std::move(checksum);
  row.SizeBytes = size;
  row.ContentType = contentType;
  row.ReleaseNotes = std::string(base::TrimSpace(params.ReleaseNotes));
  row.UploadedByUserID = params.UploadedByUserID;
  row.IsActive = true;
  db::Release release;
  auto inserted = store_.WithTx(ctx, [&](db::TxStore& tx) -> base::Result<void> {
    auto created = tx.Releases.Create(ctx, row);
    if (!created) return base::Fail(created.error());
    release = std::move(*created);
    return audit::Record(ctx, tx.AuditLogs, params.Actor,
                         audit::ReleaseChanged(audit::ReleaseUpload, *project, release));
  });
  if (!inserted) {
    (void)artifacts_.Remove(storagePath);
    return base::Fail("create release metadata", inserted);
  }
  return UploadResult{std::move(*project), std::move(release)};
}

base::Result<ArtifactFile> Service::Artifact(std::string_view storagePath) const {
  auto file = artifacts_.Open(storagePath);
  if (!file) {
    if (base::Is(file.error(), storage::ErrNotExist)) return base::Fail(db::ErrNotFound);
    return base::Fail("open artifact", file);
  }
  struct stat info {};
  if (::fstat(file->Get(), &info) != 0) return base::Fail(base::Wrap("open artifact", base::SysError("fstat", errno)));
  // A directory opens like a file but is no artifact; refusing it here spares the download a half-sent answer.
  if (S_ISDIR(info.st_mode)) {
    return base::Fail(base::Wrap("open artifact", base::SysError("read " + std::string(storagePath), EISDIR)));
  }
  return ArtifactFile{std::move(*file), static_cast<std::int64_t>(info.st_size)};
}

}  // namespace tidewell::releases
