// The artifact store that the settings name, for the server and for
// migrate's move into a bucket.
#pragma once

#include <memory>

#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "storage/artifact_store.h"
#include "storage/s3_store.h"

namespace tidewell::app {

// The bucket of the S3 settings, checked with one signed HeadBucket so that a
// wrong endpoint, bucket or key stops the start rather than the first upload.
// The secret is read from S3_SECRET_ACCESS_KEY_FILE when that is set. Errors:
// "read S3_SECRET_ACCESS_KEY_FILE: %w", "S3_SECRET_ACCESS_KEY_FILE is empty",
// "configure S3 client: %w", "check S3 bucket <bucket>: %w", those of NewS3.
[[nodiscard]] base::Result<storage::S3Store> OpenS3Store(const config::Config& cfg);

// The S3 store with ARTIFACT_STORE=s3, otherwise the local one at
// ARTIFACTS_DIR; for the server, which alone uploads meanwhile: the bucket's
// uploads that a killed server left are undone first, each logged.
[[nodiscard]] base::Result<std::shared_ptr<storage::ArtifactStore>> OpenArtifactStore(const config::Config& cfg,
                                                                                      const base::Logger& logger);

}  // namespace tidewell::app
