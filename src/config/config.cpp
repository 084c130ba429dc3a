/*
 * Turns environment variables into one checked Config. Both overloads of Load pack a lookup
 * function and a working directory into a Source and hand it to load, which reads the settings
 * through getenv and small parsers and stops at the first fault, so the order of the statements
 * decides which message is reported. loadS3 fills in the bucket settings only when that store is
 * chosen. Paths are made absolute before they are compared with STATIC_DIR as text.
 * CheckResolvedPaths repeats that comparison with links followed, and of the two overloads only
 * the one for the process environment runs it.
 */
#include "config/config.h"

#include <utf8proc.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/codec.h"
#include "base/duration.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "base/url.h"

namespace tidewell::config {
namespace {

using base::Error;
using base::Fail;
using base::Result;

constexpr std::string_view kDefaultBaseURL = "http://127.0.0.1:8080";

// Where the settings come from: the variables, and the directory that
// relative paths are resolved against (or why it is unknown).
struct Source {
  // Held by reference: the Lookup must outlive the Source. Both overloads of Load keep it alive
  // until load has returned.
  const Lookup& lookup;
  // An unknown directory is kept as an error and not reported at once, because a configuration of
  // absolute paths never needs it. absolute returns the error when the first relative path turns
  // up.
  Result<std::string> workingDir;
};

Error outsideStatic(std::string_view key) { return Error(std::string(key) + " must be outside STATIC_DIR"); }

struct PathSetting {
  std::string_view key;
  std::string_view path;
};

// Static files are served to anyone: the database or the artifacts below them
// would bypass every sign-in and key check.
std::array<PathSetting, 3> servedPathSettings(std::string_view dataDir, std::string_view sqlitePath,
                                              std::string_view artifactsDir) {
  // The order decides which setting is blamed. With DATA_DIR=web/static/data the default database
  // and artifacts lie below STATIC_DIR too, and DATA_DIR, their cause, is the one named.
  return {{{"DATA_DIR", dataDir}, {"SQLITE_PATH", sqlitePath}, {"ARTIFACTS_DIR", artifactsDir}}};
}

Error positive(std::string_view key) { return Error(std::string(key) + " must be greater than zero"); }

// The value without surrounding white space; the fallback when that is empty,
// so that a variable of blanks counts as unset.
std::string getenv(const Source& env, std::string_view key, std::string_view fallback) {
  const std::optional<std::string> raw = env.lookup(key);
  const std::string_view value = raw ? base::TrimSpace(*raw) : std::string_view();
  return std::string(value.empty() ? fallback : value);
}

// An absolute path is cleaned and returned before the working directory is looked at. With an
// unknown directory, DATA_DIR=/data still resolves, and the failure comes from the first relative
// path after it, the default of MIGRATIONS_DIR.
Result<std::string> absolute(const Source& env, std::string_view path) {
  if (base::IsAbsPath(path)) return base::CleanPath(path);
  if (!env.workingDir) return Fail(env.workingDir.error());
  return base::JoinPath(*env.workingDir, path);
}

Result<std::string> resolvePath(const Source& env, std::string_view key, std::string_view fallback) {
  auto path = absolute(env, getenv(env, key, fallback));
  if (!path) return Fail("resolve " + std::string(key), path);
  return path;
}

// Checks the syntax only. Zero and negative durations come through, and a caller that can't use
// them tests the result itself, as load does for SESSION_TTL.
Result<base::Duration> parseDuration(const Source& env, std::string_view key, std::string_view fallback) {
  auto d = base::ParseDuration(getenv(env, key, fallback));
  if (!d) return Fail("parse " + std::string(key), d);
  return d;
}

Result<std::int64_t> parseInt64(const Source& env, std::string_view key, std::int64_t fallback) {
  const std::string value = getenv(env, key, "");
  if (value.empty()) return fallback;
  auto n = base::ParseDecimal(value, base::Sign::PlusOrMinus);
  if (!n) return Fail("parse " + std::string(key), n);
  return n;
}

// Integers are 64-bit throughout; kept apart from parseInt64 for the fields
// that a platform int would hold.
Result<std::int64_t> parseInt(const Source& env, std::string_view key, std::int64_t fallback) {
  return parseInt64(env, key, fallback);
}

// The non-blank elements of a comma-separated list; "none" is the empty list,
// since a blank value means the default.
std::vector<std::string> commaList(std::string_view value) {
  std::vector<std::string> list;
  if (value == "none") return list;
  // The bound is inclusive so that the text after the last comma, even an empty one, is visited
  // once. The last pass sets start to size + 1 and ends the loop. "aria2/, ,MyUpdater/2 ," gives
  // "aria2/" and "MyUpdater/2".
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t end = std::min(value.find(',', start), value.size());
    const std::string_view element = base::TrimSpace(value.substr(start, end - start));
    if (!element.empty()) list.emplace_back(element);
    start = end + 1;
  }
  return list;
}

// Only the listed spellings count, compared letter for letter after trimming: " 1 " is true, while
// "yes" and "tRUE" are errors, not false.
Result<bool> parseBool(const Source& env, std::string_view key, bool fallback) {
  const std::string value = getenv(env, key, "");
  if (value.empty()) return fallback;
  for (const std::string_view word : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == word) return true;
  }
  for (const std::string_view word : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == word) return false;
  }
  return Fail(base::Wrap("parse " + std::string(key), Error("invalid boolean " + base::Quote(value))));
}

// Unicode upper case, so that the check sees what a reader of the value sees.
std::string upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, pos);
    // A decoded U+FFFD of one byte marks input that is not valid UTF-8, since the real character
    // takes three bytes. That byte is copied as it is, so a malformed word stays malformed and
    // matches no level or format.
    if (r.rune == base::kReplacementChar && r.size == 1) {
      out.push_back(text[pos]);
    } else {
      // The mapping works on one code point at a time and may change the encoded length: "ſ" (two
      // bytes) becomes "S", so "jſon" passes as "JSON".
      base::AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r.rune))));
    }
    pos += r.size;
  }
  return out;
}

Result<LogLevel> parseLogLevel(std::string_view raw) {
  const std::string word = upper(base::TrimSpace(raw));
  if (word == "DEBUG") return LogLevel::Debug;
  if (word == "INFO") return LogLevel::Info;
  if (word == "WARN" || word == "WARNING") return LogLevel::Warn;
  if (word == "ERROR") return LogLevel::Error;
  return Fail("APP_LOG_LEVEL must be one of DEBUG, INFO, WARN, ERROR");
}

Result<base::LogFormat> parseLogFormat(std::string_view raw) {
  const std::string word = upper(base::TrimSpace(raw));
  if (word == "TEXT") return base::LogFormat::Text;
  if (word == "JSON") return base::LogFormat::JSON;
  return Fail("LOG_FORMAT must be one of text, json");
}

// A listen address: a host (empty for every interface) and a decimal port.
Result<std::string> parseListenAddr(std::string_view key, std::string_view raw) {
  // The last colon separates the port, so the colons of an IPv6 host stay in the host: "[::1]:0"
  // gives port "0". Without a colon the port is empty, and the digits test refuses the address.
  const std::size_t colon = raw.rfind(':');
  const std::string_view port = colon == std::string_view::npos ? std::string_view() : raw.substr(colon + 1);
  // Needed beside ParseDecimal, which is asked to take a plus sign: ":+80" would otherwise pass as
  // port 80.
  const bool digits = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
  const auto number = base::ParseDecimal(port, base::Sign::Plus);
  if (!digits || !number || *number > 65535) {
    return Fail(std::string(key) + " must be host:port, got " + base::Quote(raw));
  }
  return std::string(raw);
}

Result<base::URL> validateBaseURL(std::string_view raw) {
  auto url = base::ParseURL(raw);
  if (!url) return Fail("parse APP_BASE_URL", url);
  if (url->Scheme.empty() || url->Host.empty()) {
    return Fail("APP_BASE_URL must include scheme and host, got " + base::Quote(raw));
  }
  // The parser lower-cases the scheme, so "HTTPS" passes as "https".
  if (url->Scheme != "http" && url->Scheme != "https") {
    return Fail("APP_BASE_URL scheme must be http or https, got " + base::Quote(url->Scheme));
  }
  return url;
}

// An S3 endpoint: an http or https URL with a host.
Result<std::string> parseEndpoint(std::string_view key, std::string_view raw) {
  // Parsed only to be checked. The text itself is returned, so its case, port and path stay as
  // they were typed.
  auto url = base::ParseURL(raw);
  if (!url) return Fail("parse " + std::string(key), url);
  if (url->Scheme.empty() || url->Host.empty()) {
    return Fail(std::string(key) + " must include scheme and host, got " + base::Quote(raw));
  }
  if (url->Scheme != "http" && url->Scheme != "https") {
    return Fail(std::string(key) + " scheme must be http or https, got " + base::Quote(url->Scheme));
  }
  return std::string(raw);
}

// The S3 settings, read only when ARTIFACT_STORE is s3. The secret is never quoted in a message.
Result<void> loadS3(const Source& env, Config& cfg) {
  const auto required = [&](std::string_view key) -> Result<std::string> {
    std::string value = getenv(env, key, "");
    if (value.empty()) return Fail("ARTIFACT_STORE s3 requires " + std::string(key));
    return value;
  };
  auto endpoint = required("S3_ENDPOINT");
  if (!endpoint) return Fail(endpoint.error());
  auto parsed = parseEndpoint("S3_ENDPOINT", *endpoint);
  if (!parsed) return Fail(parsed.error());
  auto bucket = required("S3_BUCKET");
  if (!bucket) return Fail(bucket.error());
  auto keyID = required("S3_ACCESS_KEY_ID");
  if (!keyID) return Fail(keyID.error());
  // Trimmed, unlike ADMIN_PASSWORD, so a secret of blanks counts as unset and may stand beside
  // S3_SECRET_ACCESS_KEY_FILE.
  const std::string secret = getenv(env, "S3_SECRET_ACCESS_KEY", "");
  const bool hasSecretFile = !getenv(env, "S3_SECRET_ACCESS_KEY_FILE", "").empty();
  if (!secret.empty() && hasSecretFile) {
    return Fail("S3_SECRET_ACCESS_KEY and S3_SECRET_ACCESS_KEY_FILE are mutually exclusive");
  }
  if (secret.empty() && !hasSecretFile) {
    return Fail("ARTIFACT_STORE s3 requires S3_SECRET_ACCESS_KEY or S3_SECRET_ACCESS_KEY_FILE");
  }
  if (hasSecretFile) {
    auto file = resolvePath(env, "S3_SECRET_ACCESS_KEY_FILE", "");
    if (!file) return Fail(file.error());
    cfg.S3SecretAccessKeyFile = std::move(*file);
  }
  auto pathStyle = parseBool(env, "S3_PATH_STYLE", true);
  if (!pathStyle) return Fail(pathStyle.error());
  // Falls back to S3_ENDPOINT, so *endpoint must not be moved from until this call is done.
  auto publicEndpoint = parseEndpoint("S3_PUBLIC_ENDPOINT", getenv(env, "S3_PUBLIC_ENDPOINT", *endpoint));
  if (!publicEndpoint) return Fail(publicEndpoint.error());
  const std::string download = getenv(env, "S3_DOWNLOAD", "redirect");
  if (download != "redirect" && download != "proxy") return Fail("S3_DOWNLOAD must be one of redirect, proxy");
  auto ttl = parseDuration(env, "S3_PRESIGN_TTL", "5m");
  if (!ttl) return Fail(ttl.error());
  // The bounds of a SigV4 presigned URL.
  if (*ttl < std::chrono::seconds(1) || *ttl > std::chrono::hours(24 * 7)) {
    return Fail("S3_PRESIGN_TTL must be from 1s to 168h");
  }

  // A key that begins with "/" would put an empty element into every object's path.
  const std::string prefix = getenv(env, "S3_PREFIX", "");
  if (prefix.starts_with('/')) return Fail("S3_PREFIX must not begin with /");

  cfg.ArtifactStore = ArtifactBackend::S3;
  cfg.S3Endpoint = std::move(*endpoint);
  cfg.S3Region = getenv(env, "S3_REGION", "us-east-1");
  cfg.S3Bucket = std::move(*bucket);
  cfg.S3Prefix = prefix;
  cfg.S3AccessKeyID = std::move(*keyID);
  cfg.S3SecretAccessKey = secret;
  cfg.S3PathStyle = *pathStyle;
  cfg.S3PublicEndpoint = std::move(*publicEndpoint);
  cfg.S3Download = download == "proxy" ? S3DownloadMode::Proxy : S3DownloadMode::Redirect;
  cfg.S3PresignTTL = *ttl;
  cfg.S3ProxyUserAgents = commaList(getenv(env, "S3_PROXY_USER_AGENTS", "aria2/,Wget/"));
  return {};
}

// Fills one record from the source without touching the file system. Parsed values wait in locals
// or go straight into cfg, and a failure discards both, so a caller sees a complete record or an
// error. Moving a statement changes which of several faults is reported, and the tests fix much of
// that order.
Result<Config> load(const Source& env) {
  Config cfg;

  const std::string baseURL = getenv(env, "APP_BASE_URL", kDefaultBaseURL);
  auto url = validateBaseURL(baseURL);
  if (!url) return Fail(url.error());

  auto dataDir = resolvePath(env, "DATA_DIR", "data-dev");
  if (!dataDir) return Fail(dataDir.error());
  // The fallbacks build on the resolved DATA_DIR: with DATA_DIR=var/data/ in /srv/tidewell the
  // database defaults to /srv/tidewell/var/data/db.sqlite.
  auto sqlitePath = resolvePath(env, "SQLITE_PATH", base::JoinPath(*dataDir, "db.sqlite"));
  if (!sqlitePath) return Fail(sqlitePath.error());
  auto artifactsDir = resolvePath(env, "ARTIFACTS_DIR", base::JoinPath(*dataDir, "artifacts"));
  if (!artifactsDir) return Fail(artifactsDir.error());
  auto migrationsDir = resolvePath(env, "MIGRATIONS_DIR", "migrations");
  if (!migrationsDir) return Fail(migrationsDir.error());
  auto templatesDir = resolvePath(env, "TEMPLATES_DIR", "web/templates");
  if (!templatesDir) return Fail(templatesDir.error());
  auto staticDir = resolvePath(env, "STATIC_DIR", "web/static");
  if (!staticDir) return Fail(staticDir.error());

  // The password is kept as typed: surrounding spaces may be part of it.
  const std::string adminEmail = getenv(env, "ADMIN_EMAIL", "");
  const std::string adminPassword = env.lookup("ADMIN_PASSWORD").value_or("");
  const bool hasPassword = !base::TrimSpace(adminPassword).empty();
  if (adminEmail.empty() && hasPassword) return Fail("ADMIN_PASSWORD requires ADMIN_EMAIL");
  if (!adminEmail.empty() && !hasPassword) return Fail("ADMIN_EMAIL requires ADMIN_PASSWORD");

  cfg.SessionCookieName = getenv(env, "SESSION_COOKIE_NAME", "tidewell_session");
  cfg.CSRFCookieName = getenv(env, "CSRF_COOKIE_NAME", "tidewell_csrf");

  auto sessionTTL = parseDuration(env, "SESSION_TTL", "24h");
  if (!sessionTTL) return Fail(sessionTTL.error());
  if (sessionTTL->count() <= 0) return Fail(positive("SESSION_TTL"));

  auto maxUpload = parseInt64(env, "MAX_UPLOAD_BYTES", std::int64_t{1} << 30);
  if (!maxUpload) return Fail(maxUpload.error());
  if (*maxUpload <= 0) return Fail(positive("MAX_UPLOAD_BYTES"));

  // Variable, default and target member in one row; faults are reported in row order. Zero and
  // negative timeouts are stored as given, without a range check.
  const struct {
    std::string_view key;
    std::string_view fallback;
    base::Duration Config::*field;
  } timeouts[] = {
      {"APP_READ_TIMEOUT", "10s", &Config::ReadTimeout},
      {"APP_READ_HEADER_TIMEOUT", "5s", &Config::ReadHeaderTimeout},
      {"APP_WRITE_TIMEOUT", "60s", &Config::WriteTimeout},
      {"APP_IDLE_TIMEOUT", "60s", &Config::IdleTimeout},
      {"APP_SHUTDOWN_TIMEOUT", "10s", &Config::ShutdownTimeout},
  };
  for (const auto& t : timeouts) {
    auto d = parseDuration(env, t.key, t.fallback);
    if (!d) return Fail(d.error());
    cfg.*t.field = *d;
  }

  auto maxHeader = parseInt(env, "APP_MAX_HEADER_BYTES", std::int64_t{1} << 20);
  if (!maxHeader) return Fail(maxHeader.error());
  if (*maxHeader <= 0) return Fail(positive("APP_MAX_HEADER_BYTES"));

  auto trustProxy = parseBool(env, "TRUST_PROXY_HEADERS", false);
  if (!trustProxy) return Fail(trustProxy.error());

  const struct {
    std::string_view key;
    std::int64_t fallback;
    std::int64_t Config::*field;
  } limits[] = {
      {"APP_LOGIN_RATE_LIMIT_PER_MINUTE", 10, &Config::LoginRateLimitPerMinute},
      {"APP_LOGIN_RATE_LIMIT_BURST", 5, &Config::LoginRateLimitBurst},
      {"APP_CLIENT_RATE_LIMIT_PER_MINUTE", 120, &Config::ClientRateLimitPerMinute},
      {"APP_CLIENT_RATE_LIMIT_BURST", 60, &Config::ClientRateLimitBurst},
  };
  for (const auto& l : limits) {
    auto n = parseInt(env, l.key, l.fallback);
    if (!n) return Fail(n.error());
    cfg.*l.field = *n;
  }
  // A second pass, so that a value that can't be parsed is reported before one out of range: with
  // the login rate "0" and the client rate "many", the message is about the client rate.
  for (const auto& l : limits) {
    if (cfg.*l.field <= 0) return Fail(positive(l.key));
  }

  auto logLevel = parseLogLevel(getenv(env, "APP_LOG_LEVEL", "INFO"));
  if (!logLevel) return Fail(logLevel.error());

  // One direction only: STATIC_DIR may lie below DATA_DIR or ARTIFACTS_DIR, but none of the three
  // paths may lie below it or equal it.
  for (const auto& [key, path] : servedPathSettings(*dataDir, *sqlitePath, *artifactsDir)) {
    if (pathWithin(path, *staticDir)) return Fail(outsideStatic(key));
  }

  // Read after every other setting, so that their failures keep their order.
  auto bodyIdle = parseDuration(env, "APP_BODY_IDLE_TIMEOUT", "30s");
  if (!bodyIdle) return Fail(bodyIdle.error());

  auto generateKey = parseBool(env, "SIGNING_KEY_GENERATE", false);
  if (!generateKey) return Fail(generateKey.error());
  std::string signingKeyFile;
  // A named key file wins over generating one, even with SIGNING_KEY_GENERATE=1. The default path
  // below DATA_DIR is used only when no file is named.
  if (!getenv(env, "SIGNING_KEY_FILE", "").empty()) {
    auto keyFile = resolvePath(env, "SIGNING_KEY_FILE", "");
    if (!keyFile) return Fail(keyFile.error());
    signingKeyFile = std::move(*keyFile);
  } else if (*generateKey) {
    signingKeyFile = base::JoinPath(*dataDir, "keys/signing.key");
  }
  // The secret key must never be one of the files the server hands out.
  if (!signingKeyFile.empty() && pathWithin(signingKeyFile, *staticDir)) return Fail(outsideStatic("SIGNING_KEY_FILE"));
  cfg.SigningKeyGenerate = *generateKey && getenv(env, "SIGNING_KEY_FILE", "").empty();
  cfg.SigningKeyFile = std::move(signingKeyFile);

  auto flushInterval = parseDuration(env, "DOWNLOAD_STATS_FLUSH_INTERVAL", "2s");
  if (!flushInterval) return Fail(flushInterval.error());
  if (flushInterval->count() <= 0) return Fail(positive("DOWNLOAD_STATS_FLUSH_INTERVAL"));
  cfg.DownloadStatsFlushInterval = *flushInterval;

  cfg.HTTPAddr = getenv(env, "APP_ADDR", ":8080");

  if (const std::string metricsAddr = getenv(env, "METRICS_ADDR", ""); !metricsAddr.empty()) {
    auto addr = parseListenAddr("METRICS_ADDR", metricsAddr);
    if (!addr) return Fail(addr.error());
    cfg.MetricsAddr = std::move(*addr);
  }
  auto logFormat = parseLogFormat(getenv(env, "LOG_FORMAT", "text"));
  if (!logFormat) return Fail(logFormat.error());
  cfg.LogFormat = *logFormat;

  const std::string backend = getenv(env, "ARTIFACT_STORE", "local");
  if (backend != "local" && backend != "s3") return Fail("ARTIFACT_STORE must be one of local, s3");
  if (backend == "s3") {
    if (auto s3 = loadS3(env, cfg); !s3) return Fail(s3.error());
  }

  cfg.AppName = "Tidewell";
  cfg.BaseURL = baseURL;
  cfg.SecureCookies = url->Scheme == "https";
  // Moved only now: the checks above still read *dataDir and *staticDir, and the default key path
  // is joined to *dataDir.
  cfg.DataDir = std::move(*dataDir);
  cfg.SQLitePath = std::move(*sqlitePath);
  cfg.ArtifactsDir = std::move(*artifactsDir);
  cfg.MigrationsDir = std::move(*migrationsDir);
  cfg.TemplatesDir = std::move(*templatesDir);
  cfg.StaticDir = std::move(*staticDir);
  cfg.MaxUploadBytes = *maxUpload;
  cfg.AdminEmail = adminEmail;
  cfg.AdminPassword = adminPassword;
  cfg.SessionTTL = *sessionTTL;
  cfg.TrustProxyHeaders = *trustProxy;
  cfg.MaxHeaderBytes = *maxHeader;
  cfg.BodyIdleTimeout = *bodyIdle;
  cfg.LogLevel = *logLevel;
  return cfg;
}

}  // namespace

// STATIC_DIR is resolved as well, since it may be a link itself: with to-static leading to
// web/static, DATA_DIR=web/static/data overlaps STATIC_DIR=to-static only once both are real
// paths. Expects the absolute paths of a loaded Config, and skips the signing key when none is
// set.
Result<void> CheckResolvedPaths(const Config& cfg) {
  auto staticDir = base::ResolveLinks(cfg.StaticDir);
  if (!staticDir) return Fail("resolve STATIC_DIR", staticDir);
  for (const auto& [key, path] : servedPathSettings(cfg.DataDir, cfg.SQLitePath, cfg.ArtifactsDir)) {
    auto resolved = base::ResolveLinks(path);
    if (!resolved) return Fail("resolve " + std::string(key), resolved);
    if (pathWithin(*resolved, *staticDir)) return Fail(outsideStatic(key));
  }
  if (!cfg.SigningKeyFile.empty()) {
    auto resolved = base::ResolveLinks(cfg.SigningKeyFile);
    if (!resolved) return Fail("resolve SIGNING_KEY_FILE", resolved);
    if (pathWithin(*resolved, *staticDir)) return Fail(outsideStatic("SIGNING_KEY_FILE"));
  }
  return {};
}

Result<Config> Load() {
  const Lookup lookup = [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a zero byte, so getenv gets the c_str of a copy, which lives
    // to the end of this statement.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  auto cfg =
      ec ? load(Source{lookup, Fail("get working directory: " + ec.message())}) : load(Source{lookup, cwd.string()});
  if (!cfg) return cfg;
  if (auto outside = CheckResolvedPaths(*cfg); !outside) return Fail(outside.error());
  return cfg;
}

// A relative workingDir is no failure in itself; it is reported with the first relative path, as
// in `resolve DATA_DIR: working directory "." is not absolute`.
Result<Config> Load(const Lookup& lookup, const std::string& workingDir) {
  if (!base::IsAbsPath(workingDir)) {
    return load(Source{lookup, Fail("working directory " + base::Quote(workingDir) + " is not absolute")});
  }
  return load(Source{lookup, workingDir});
}

// Works on the path that leads from parent to candidate. From "/srv/web/static",
// "/srv/web/static/a" gives "a", which is inside, and "/srv/web/static2" gives "../static2", which
// is not, though the names begin alike.
bool pathWithin(std::string_view candidate, std::string_view parent) {
  const std::optional<std::string> rel = base::RelPath(parent, candidate);
  if (!rel) return false;
  if (*rel == ".") return true;
  // The slash matters: a child named "..data" begins with two dots and is still inside.
  if (*rel == ".." || rel->starts_with("../")) return false;
  return base::CleanPath(*rel) != "..";
}

}  // namespace tidewell::config
