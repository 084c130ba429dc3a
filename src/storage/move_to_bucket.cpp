/*
 * Copies one local artifact into the bucket and trusts the copy only once its bytes, read back,
 * hash to the release's checksum. An object already under the path is hashed first: a match ends
 * the run, and a mismatch fails unless it is the claim of an unfinished upload.
 */
#include "storage/move_to_bucket.h"

#include "base/path.h"
#include "base/text.h"

namespace tidewell::storage {

base::Result<MoveOutcome> MoveToBucket(const LocalStore& local, const S3Store& bucket, std::string_view storagePath,
                                       std::string_view sha256) {
  const base::Error differs("object differs from the release's checksum");
  if (auto there = bucket.ObjectSHA256(storagePath); there) {
    if (*there == sha256) return MoveOutcome::AlreadyThere;
    // A run cut short in the middle of a multipart copy leaves its claim: copy again.
    auto unfinished = bucket.IsUnfinishedUpload(storagePath);
    if (!unfinished) return base::Fail(unfinished.error());
    if (!*unfinished) return base::Fail(differs);
    // The claim must go first, since CommitTemp refuses a key that is already taken.
    if (auto dropped = bucket.DropUnfinishedUpload(storagePath); !dropped) return base::Fail(dropped.error());
  } else if (!base::Is(there.error(), ErrNotExist)) {
    return base::Fail(there.error());
  }
  // Open checks the path; the file is then taken over by its name.
  if (auto opened = local.Open(storagePath); !opened) return base::Fail("read local artifact", opened);
  const std::string path = base::JoinPath(local.RootDir(), base::CleanPath(base::TrimSpace(storagePath)));
  // This makes a second hard link in the bucket's staging directory; CommitTemp later removes that
  // link, so the local store keeps its own name.
  auto temp = bucket.AdoptTemp(path, "upload-*");
  if (!temp) return base::Fail("copy artifact", temp);
  // Closes the descriptor early, as CommitTemp opens the path itself.
  temp->File = base::UniqueFd();
  if (auto committed = bucket.CommitTemp(temp->Path, storagePath); !committed) {
    (void)bucket.RemoveTemp(temp->Path);
    return base::Fail("copy artifact", committed);
  }
  auto back = bucket.ObjectSHA256(storagePath);
  if (!back) return base::Fail(back.error());
  if (*back != sha256) return base::Fail(differs);
  return MoveOutcome::Copied;
}

}  // namespace tidewell::storage
