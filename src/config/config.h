// Settings: the process environment turned into one immutable record, read
// once at start by both programs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"

namespace tidewell::config {

// Least severity written to the log; the logger's own levels.
using LogLevel = base::LogLevel;

enum class ArtifactBackend { Local, S3 };
// How a download from the bucket is answered: a redirect to a presigned URL, or the bytes through the server.
enum class S3DownloadMode { Redirect, Proxy };

struct Config {
  std::string AppName;
  std::string HTTPAddr;
  std::string BaseURL;
  std::string DataDir;
  std::string SQLitePath;
  std::string ArtifactsDir;
  std::string MigrationsDir;
  std::string TemplatesDir;
  std::string StaticDir;
  std::int64_t MaxUploadBytes = 0;
  std::string AdminEmail;
  std::string AdminPassword;
  std::string SessionCookieName;
  std::string CSRFCookieName;
  base::Duration SessionTTL{};
  bool SecureCookies = false;
  bool TrustProxyHeaders = false;
  base::Duration ReadTimeout{};
  base::Duration ReadHeaderTimeout{};
  base::Duration WriteTimeout{};
  base::Duration IdleTimeout{};
  base::Duration ShutdownTimeout{};
  // Longest pause between two reads of a request body (0 or less: no limit).
  base::Duration BodyIdleTimeout{};
  std::int64_t MaxHeaderBytes = 0;
  std::int64_t LoginRateLimitPerMinute = 0;
  std::int64_t LoginRateLimitBurst = 0;
  std::int64_t ClientRateLimitPerMinute = 0;
  std::int64_t ClientRateLimitBurst = 0;
  config::LogLevel LogLevel = config::LogLevel::Info;
  // The secret key that uploads are signed with (absolute); "" when releases
  // are not signed. SIGNING_KEY_FILE, or DATA_DIR/keys/signing.key with
  // SIGNING_KEY_GENERATE.
  std::string SigningKeyFile;
  // Create SigningKeyFile at start when it does not exist (SIGNING_KEY_GENERATE
  // without SIGNING_KEY_FILE).
  bool SigningKeyGenerate = false;
  // How often the download counts kept in memory are written (greater than zero).
  base::Duration DownloadStatsFlushInterval{};
  // Listen address of the /metrics listener (host:port); "" when it is off.
  std::string MetricsAddr;
  // How log records are written: text (key=value) or JSON lines.
  base::LogFormat LogFormat = base::LogFormat::Text;
  // Where the artifacts are kept: ArtifactsDir, or an S3 bucket (below S3Prefix).
  ArtifactBackend ArtifactStore = ArtifactBackend::Local;
  // The S3 settings, set only with ArtifactBackend::S3.
  std::string S3Endpoint;
  std::string S3Region;
  std::string S3Bucket;
  std::string S3Prefix;
  std::string S3AccessKeyID;
  // S3_SECRET_ACCESS_KEY as set, or "" with S3SecretAccessKeyFile (absolute), which the server reads at start.
  std::string S3SecretAccessKey;
  std::string S3SecretAccessKeyFile;
  bool S3PathStyle = true;
  // The endpoint that presigned download URLs name; S3Endpoint unless set.
  std::string S3PublicEndpoint;
  S3DownloadMode S3Download = S3DownloadMode::Redirect;
  // User-Agent prefixes of clients that send their Authorization header on to
  // wherever they are redirected: with redirect downloads, they get the bytes
  // through the server instead, so that their key never reaches the bucket.
  std::vector<std::string> S3ProxyUserAgents;
  base::Duration S3PresignTTL{};
};

// Looks a variable up; nullopt when it is unset.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment, resolving relative paths against the current
// working directory. Applies the defaults, checks every value and returns the
// first fault found, its message naming the variable (for instance
// `parse SESSION_TTL: invalid duration "x"` or `ADMIN_EMAIL requires
// ADMIN_PASSWORD`); then runs CheckResolvedPaths. Creates and opens nothing.
[[nodiscard]] base::Result<Config> Load();

// The same checks over any variable source, without consulting the file
// system: relative paths are resolved against workingDir, which must be
// absolute (otherwise they fail to resolve), and CheckResolvedPaths is left out.
[[nodiscard]] base::Result<Config> Load(const Lookup& lookup, const std::string& workingDir);

// Refuses a DATA_DIR, SQLITE_PATH or ARTIFACTS_DIR within STATIC_DIR once
// symbolic links are followed (base::ResolveLinks), which the lexical check of
// Load cannot see: "DATA_DIR must be outside STATIC_DIR". A path that cannot be
// examined fails with "resolve DATA_DIR: ...". Reads the file system, changes nothing.
[[nodiscard]] base::Result<void> CheckResolvedPaths(const Config& cfg);

// True when candidate is parent or lies below it, comparing cleaned path
// elements lexically: "/a/b" is within "/a", "/a2" is not. Links are not followed.
[[nodiscard]] bool pathWithin(std::string_view candidate, std::string_view parent);

}  // namespace tidewell::config
