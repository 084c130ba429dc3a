/*
 * Turns the storage settings into one ready store behind the ArtifactStore interface, either a
 * bucket or a local directory. The server's path goes through OpenArtifactStore, which for a
 * bucket calls OpenS3Store and then settles interrupted commits before handing the store out. A
 * direct caller of OpenS3Store gets no such cleanup. The first failing step ends the call with its
 * error.
 */
#include "app/artifact_store.h"

#include <chrono>

#include "base/fs.h"
#include "base/text.h"
#include "s3/client.h"
#include "storage/local_store.h"

namespace tidewell::app {

using base::Fail;
using base::Result;

Result<storage::S3Store> OpenS3Store(const config::Config& cfg) {
  std::string secret = cfg.S3SecretAccessKey;
  // A configured file wins over the inline secret, and a failed read ends the call instead of
  // falling back to it.
  if (!cfg.S3SecretAccessKeyFile.empty()) {
    auto read = base::ReadWholeFile(cfg.S3SecretAccessKeyFile);
    if (!read) return Fail("read S3_SECRET_ACCESS_KEY_FILE", read);
    // Trimmed, so that a final newline in the file does not become part of the secret; a file of
    // whitespace alone counts as empty.
    secret = std::string(base::TrimSpace(*read));
    if (secret.empty()) return Fail("S3_SECRET_ACCESS_KEY_FILE is empty");
  }
  s3::Options options{.Endpoint = cfg.S3Endpoint,
                      .Region = cfg.S3Region,
                      .Bucket = cfg.S3Bucket,
                      .PathStyle = cfg.S3PathStyle,
                      .AccessKeyID = cfg.S3AccessKeyID,
                      .Secret = std::move(secret)};
  auto client = s3::Client::New(options);
  if (!client) return Fail("configure S3 client", client);
  // The first client was given options without a move, so region, bucket and credentials are still
  // there and only the endpoint changes.
  options.Endpoint = cfg.S3PublicEndpoint;
  auto presigner = s3::Client::New(std::move(options));
  if (!presigner) return Fail("configure S3 client", presigner);
  // Only the first client is probed: a wrong S3PublicEndpoint does not show up in this request.
  if (auto reached = client->HeadBucket(); !reached) return Fail("check S3 bucket " + cfg.S3Bucket, reached);
  return storage::NewS3(std::move(*client), std::move(*presigner),
                        {.StagingDir = cfg.ArtifactsDir,
                         .Prefix = cfg.S3Prefix,
                         .Download = cfg.S3Download == config::S3DownloadMode::Proxy ? storage::S3Download::Proxy
                                                                                     : storage::S3Download::Redirect,
                         .PresignTTL = std::chrono::duration_cast<std::chrono::seconds>(cfg.S3PresignTTL)});
}

Result<std::shared_ptr<storage::ArtifactStore>> OpenArtifactStore(const config::Config& cfg,
                                                                  const base::Logger& logger) {
  if (cfg.ArtifactStore == config::ArtifactBackend::S3) {
    auto bucket = OpenS3Store(cfg);
    if (!bucket) return Fail(bucket.error());
    // Their claims would block the storage paths for good.
    auto finished = bucket->FinishInterruptedCommits();
    if (!finished) return Fail(finished.error());
    for (const std::string& key : *finished) {
      logger.Warn("interrupted upload removed from the bucket", {{"bucket", cfg.S3Bucket}, {"key", key}});
    }
    return std::make_shared<storage::S3Store>(std::move(*bucket));
  }
  auto local = storage::NewLocal(cfg.ArtifactsDir);
  if (!local) return Fail(local.error());
  return std::make_shared<storage::LocalStore>(std::move(*local));
}

}  // namespace tidewell::app
