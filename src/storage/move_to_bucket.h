// Moving the artifacts of a local store into a bucket, one release at a time,
// so that a server switched to ARTIFACT_STORE=s3 finds them under the same
// storage paths.
#pragma once

#include <string_view>

#include "base/error.h"
#include "storage/local_store.h"
#include "storage/s3_store.h"

namespace tidewell::storage {

enum class MoveOutcome { Copied, AlreadyThere };

// Copies the local artifact at storagePath into the bucket unless the object
// is there already, then reads the object back and compares its SHA-256 with
// sha256 (the release's, hex). Never replaces an object but the claim of a
// copy that was cut short, and leaves the local file in place, so a run cut
// short can simply run again. Errors: "object
// differs from the release's checksum", "read local artifact: %w", "copy
// artifact: %w", those of ObjectSHA256, IsUnfinishedUpload and DropUnfinishedUpload.
[[nodiscard]] base::Result<MoveOutcome> MoveToBucket(const LocalStore& local, const S3Store& bucket,
                                                     std::string_view storagePath, std::string_view sha256);

}  // namespace tidewell::storage
