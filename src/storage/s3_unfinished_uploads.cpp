// The claims of multipart uploads that never finished: telling them from
// objects, and undoing them after a crash.
#include <dirent.h>

#include <algorithm>
#include <memory>

#include "base/fs.h"
#include "base/path.h"
#include "storage/s3_store.h"

namespace tidewell::storage {

base::Result<bool> S3Store::IsUnfinishedUpload(std::string_view storagePath) const {
  auto key = keyOf(storagePath);
  if (!key) return base::Fail(key.error());
  auto state = claimState(*key);
  if (!state) return base::Fail("check artifact", state);
  return *state == claim::Unfinished;
}

// Only "not found" means None. Other failures are passed on, so that an outage isn't mistaken for
// a free key.
base::Result<S3Store::claim> S3Store::claimState(const std::string& key) const {
  auto head = client_.HeadObject(key);
  if (!head) {
    if (base::Is(head.error(), s3::ErrNotFound)) return claim::None;
    return base::Fail(head.error());
  }
  // Both signs are required: an empty artifact of another type is an Object, and so is a non-empty
  // one of this type. A response without a length counts as empty.
  const bool unfinished = head->ContentType == kUnfinishedUploadType && head->ContentLength.value_or(0) == 0;
  return unfinished ? claim::Unfinished : claim::Object;
}

base::Result<void> S3Store::DropUnfinishedUpload(std::string_view storagePath) const {
  auto key = keyOf(storagePath);
  if (!key) return base::Fail(key.error());
  if (auto dropped = dropUpload(*key); !dropped) return base::Fail("drop unfinished upload", dropped);
  return {};
}

// Deletes whatever is at the key without looking, so the caller must know it isn't a finished
// object. The claim goes last: if an abort fails, it still marks the key as unfinished and the
// call can be repeated.
base::Result<void> S3Store::dropUpload(const std::string& key) const {
  auto uploads = client_.ListMultipartUploads(key);
  if (!uploads) return base::Fail(uploads.error());
  for (const s3::MultipartUpload& upload : *uploads) {
    // The listing matches by prefix: asking for acme/app also returns uploads of acme/app.bin,
    // which may belong to someone else.
    if (upload.Key != key) continue;
    auto aborted = client_.AbortMultipartUpload(key, upload.UploadID);
    if (!aborted && !base::Is(aborted.error(), s3::ErrNotFound)) return base::Fail(aborted.error());
  }
  auto removed = client_.DeleteObject(key);
  if (!removed && !base::Is(removed.error(), s3::ErrNotFound)) return base::Fail(removed.error());
  return {};
}

base::Result<std::vector<std::string>> S3Store::FinishInterruptedCommits() const {
  const std::string& dir = staging_.TempDir();
  std::vector<std::string> markers;
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) return base::Fail(base::SysError("finish interrupted uploads: open " + dir, errno));
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string_view name = entry->d_name;
      if (name.starts_with(kClaimMarkerPrefix)) {
        markers.push_back(base::JoinPath(dir, std::string(name)));
      }
    }
  }
  // readdir gives no fixed order; sorting makes the order of work and of the returned keys
  // repeatable.
  std::sort(markers.begin(), markers.end());
  std::vector<std::string> dropped;
  for (const std::string& marker : markers) {
    auto key = base::ReadWholeFile(marker);
    if (!key) return base::Fail("finish interrupted uploads", key);
    // A marker outlives its upload when the process died between the last
    // request and the marker's removal: a finished object then stays.
    if (!key->empty()) {
      auto state = claimState(*key);
      if (!state) return base::Fail("finish interrupted uploads", state);
      // None is cleaned too, since an upload can still be open without its claim.
      if (*state != claim::Object) {
        if (auto cleaned = dropUpload(*key); !cleaned) return base::Fail("finish interrupted uploads", cleaned);
        if (*state == claim::Unfinished) dropped.push_back(*key);
      }
    }
    // Removed only after the cleanup succeeded, so a failure keeps the marker for the next start.
    if (auto removed = staging_.RemoveTemp(marker); !removed) return base::Fail("finish interrupted uploads", removed);
  }
  return dropped;
}

}  // namespace tidewell::storage
