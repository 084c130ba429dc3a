#include "releases/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/text.h"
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
    while (!data.empty()) {
      const ssize_t n = ::write(file_.File.Get(), data.data(), data.size());
      if (n < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        return base::Fail(base::SysError("write " + file_.Path, err));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Flushed before closing: a commit must never expose data still in the page cache.
  [[nodiscard]] base::Result<void> close() { return storage::SyncAndClose(file_.File); }

  void committed() { committed_ = true; }

 private:
  const storage::LocalStore& store_;
  storage::TempFile file_;
  bool committed_ = false;
};

}  // namespace

Service NewService(db::Store store, storage::LocalStore artifacts) {
  return Service(std::move(store), std::move(artifacts));
}

base::Result<UploadResult> Service::Upload(const base::Context& ctx, UploadParams params) const {
  auto project = store_.Projects.GetByID(ctx, params.ProjectID);
  if (!project) return base::Fail("load upload project", project);

  const std::string version(base::TrimSpace(params.Version));
  if (version.empty()) return base::Fail("release version is required");
  const std::string filename = sanitizeFilename(params.OriginalFilename);
  if (filename.empty()) return base::Fail("uploaded file name is invalid");

  auto temp = artifacts_.CreateTemp(kStagingPattern);
  if (!temp) return base::Fail("create temp artifact", temp);
  staging file(artifacts_, std::move(*temp));

  // One pass: each chunk goes to the staging file, the digest and, at the start, the sniff buffer.
  base::Sha256 digest;
  const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  std::string head;
  head.reserve(kSniffBufferSize);
  std::int64_t size = 0;
  while (params.Reader) {
    auto n = params.Reader->Read(std::span<char>(buffer.get(), kCopyBufferSize));
    if (!n) return base::Fail("read upload stream", n);
    if (*n == 0) break;
    const std::string_view chunk(buffer.get(), *n);
    if (head.size() < kSniffBufferSize) head.append(chunk.substr(0, kSniffBufferSize - head.size()));
    if (auto written = file.write(chunk); !written) return base::Fail("write temp artifact", written);
    digest.Update(chunk);
    size += static_cast<std::int64_t>(chunk.size());
  }
  if (size == 0) return base::Fail("uploaded artifact is empty");
  if (auto closed = file.close(); !closed) return base::Fail("close temp artifact", closed);

  const std::string contentType = detectContentType(head, params.DeclaredType);
  const std::string storagePath = buildStoragePath(project->Slug, version, params.Build, filename);
  if (auto stored = artifacts_.CommitTemp(file.path(), storagePath); !stored)
    return base::Fail("store artifact", stored);
  file.committed();

  db::CreateReleaseParams row;
  row.ProjectID = project->ID;
  row.Version = version;
  row.Build = std::string(base::TrimSpace(params.Build));
  row.Filename = filename;
  row.StoragePath = storagePath;
  row.ChecksumSHA256 = digest.FinishHex();
  row.SizeBytes = size;
  row.ContentType = contentType;
  row.ReleaseNotes = std::string(base::TrimSpace(params.ReleaseNotes));
  row.UploadedByUserID = params.UploadedByUserID;
  row.IsActive = true;
  auto release = store_.Releases.Create(ctx, row);
  if (!release) {
    (void)artifacts_.Remove(storagePath);
    return base::Fail("create release metadata", release);
  }
  return UploadResult{std::move(*project), std::move(*release)};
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
