/*
 * Runs both overloads of Load, CheckResolvedPaths and pathWithin, mostly against tables of cases.
 * The large tables go through the overload that takes a Lookup: lookupIn serves variables from a
 * map, so neither the process environment nor the disk takes part. An expected record starts as
 * defaults(), is altered by the case's own function and is compared by expectSameConfig; a case
 * that must fail gives the exact message instead. One test sets real environment variables and one
 * builds a directory tree with links, since a map can stand for neither.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "base/duration.h"
#include "support/temp_dir.h"

namespace tidewell::config {
namespace {

using namespace std::chrono_literals;

// Need not exist, because the Lookup overload doesn't consult the file system. It has to be
// absolute, and it is the base of the paths written out in defaults().
constexpr const char* kWorkingDir = "/srv/tidewell";

// The variables load reads with the local artifact store; the S3_ ones are left out, as they are
// read only with ARTIFACT_STORE=s3. allBlank walks this list, so a new variable is tested for
// blanks only once it is added here.
const char* const kVariables[] = {
    "APP_BASE_URL",
    "DATA_DIR",
    "SQLITE_PATH",
    "ARTIFACTS_DIR",
    "MIGRATIONS_DIR",
    "TEMPLATES_DIR",
    "STATIC_DIR",
    "ADMIN_EMAIL",
    "ADMIN_PASSWORD",
    "SESSION_COOKIE_NAME",
    "CSRF_COOKIE_NAME",
    "SESSION_TTL",
    "MAX_UPLOAD_BYTES",
    "APP_READ_TIMEOUT",
    "APP_READ_HEADER_TIMEOUT",
    "APP_WRITE_TIMEOUT",
    "APP_IDLE_TIMEOUT",
    "APP_SHUTDOWN_TIMEOUT",
    "APP_MAX_HEADER_BYTES",
    "TRUST_PROXY_HEADERS",
    "APP_LOGIN_RATE_LIMIT_PER_MINUTE",
    "APP_LOGIN_RATE_LIMIT_BURST",
    "APP_CLIENT_RATE_LIMIT_PER_MINUTE",
    "APP_CLIENT_RATE_LIMIT_BURST",
    "APP_LOG_LEVEL",
    "APP_ADDR",
    "APP_BODY_IDLE_TIMEOUT",
    "SIGNING_KEY_FILE",
    "SIGNING_KEY_GENERATE",
    "DOWNLOAD_STATS_FLUSH_INTERVAL",
    "METRICS_ADDR",
    "LOG_FORMAT",
    "ARTIFACT_STORE",
};

using Env = std::map<std::string, std::string>;

// The returned function refers to env without copying it, so the map must outlive the Lookup. A
// map written directly in the argument of Load is fine, since a temporary lives until the full
// expression ends.
Lookup lookupIn(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    // The map's default ordering compares strings only, so the view is turned into a key first. An
    // entry with an empty value is returned as an empty string, not nullopt; load treats both
    // alike.
    const auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// The record Load gives with no variables set, working in kWorkingDir.
Config defaults() {
  // Written out as literals and not taken from config.cpp, so that a changed default there shows
  // up as a failure here. Fields that are not assigned keep the initial values of Config: no
  // administrator, no signing key, no metrics address, text logs and the local store with its S3
  // settings untouched.
  Config c;
  c.AppName = "Tidewell";
  c.HTTPAddr = ":8080";
  c.BaseURL = "http://127.0.0.1:8080";
  c.DataDir = "/srv/tidewell/data-dev";
  // This path and the next follow from DataDir: load places both below DATA_DIR when their own
  // variables are unset.
  c.SQLitePath = "/srv/tidewell/data-dev/db.sqlite";
  c.ArtifactsDir = "/srv/tidewell/data-dev/artifacts";
  c.MigrationsDir = "/srv/tidewell/migrations";
  c.TemplatesDir = "/srv/tidewell/web/templates";
  c.StaticDir = "/srv/tidewell/web/static";
  c.MaxUploadBytes = 1073741824;
  c.SessionCookieName = "tidewell_session";
  c.CSRFCookieName = "tidewell_csrf";
  c.SessionTTL = 24h;
  c.SecureCookies = false;
  c.TrustProxyHeaders = false;
  c.ReadTimeout = 10s;
  c.ReadHeaderTimeout = 5s;
  c.WriteTimeout = 60s;
  c.IdleTimeout = 60s;
  c.ShutdownTimeout = 10s;
  c.BodyIdleTimeout = 30s;
  c.MaxHeaderBytes = 1048576;
  c.LoginRateLimitPerMinute = 10;
  c.LoginRateLimitBurst = 5;
  c.ClientRateLimitPerMinute = 120;
  c.ClientRateLimitBurst = 60;
  c.LogLevel = LogLevel::Info;
  c.DownloadStatsFlushInterval = 2s;
  return c;
}

// Compares one field after another with EXPECT, so a single run shows every field that differs. A
// field added to Config has to be added here too, or a wrong value in it goes unnoticed.
void expectSameConfig(const Config& got, const Config& want) {
  EXPECT_EQ(got.AppName, want.AppName);
  EXPECT_EQ(got.HTTPAddr, want.HTTPAddr);
  EXPECT_EQ(got.BaseURL, want.BaseURL);
  EXPECT_EQ(got.DataDir, want.DataDir);
  EXPECT_EQ(got.SQLitePath, want.SQLitePath);
  EXPECT_EQ(got.ArtifactsDir, want.ArtifactsDir);
  EXPECT_EQ(got.MigrationsDir, want.MigrationsDir);
  EXPECT_EQ(got.TemplatesDir, want.TemplatesDir);
  EXPECT_EQ(got.StaticDir, want.StaticDir);
  EXPECT_EQ(got.MaxUploadBytes, want.MaxUploadBytes);
  EXPECT_EQ(got.AdminEmail, want.AdminEmail);
  EXPECT_EQ(got.AdminPassword, want.AdminPassword);
  EXPECT_EQ(got.SessionCookieName, want.SessionCookieName);
  EXPECT_EQ(got.CSRFCookieName, want.CSRFCookieName);
  // Durations are compared as text, which lets a failure print readable lengths of time.
  EXPECT_EQ(base::FormatDuration(got.SessionTTL), base::FormatDuration(want.SessionTTL));
  EXPECT_EQ(got.SecureCookies, want.SecureCookies);
  EXPECT_EQ(got.TrustProxyHeaders, want.TrustProxyHeaders);
  EXPECT_EQ(base::FormatDuration(got.ReadTimeout), base::FormatDuration(want.ReadTimeout));
  EXPECT_EQ(base::FormatDuration(got.ReadHeaderTimeout), base::FormatDuration(want.ReadHeaderTimeout));
  EXPECT_EQ(base::FormatDuration(got.WriteTimeout), base::FormatDuration(want.WriteTimeout));
  EXPECT_EQ(base::FormatDuration(got.IdleTimeout), base::FormatDuration(want.IdleTimeout));
  EXPECT_EQ(base::FormatDuration(got.ShutdownTimeout), base::FormatDuration(want.ShutdownTimeout));
  EXPECT_EQ(base::FormatDuration(got.BodyIdleTimeout), base::FormatDuration(want.BodyIdleTimeout));
  EXPECT_EQ(got.MaxHeaderBytes, want.MaxHeaderBytes);
  EXPECT_EQ(got.LoginRateLimitPerMinute, want.LoginRateLimitPerMinute);
  EXPECT_EQ(got.LoginRateLimitBurst, want.LoginRateLimitBurst);
  EXPECT_EQ(got.ClientRateLimitPerMinute, want.ClientRateLimitPerMinute);
  EXPECT_EQ(got.ClientRateLimitBurst, want.ClientRateLimitBurst);
  EXPECT_EQ(LogLevelName(got.LogLevel), LogLevelName(want.LogLevel));
  EXPECT_EQ(got.SigningKeyFile, want.SigningKeyFile);
  EXPECT_EQ(got.SigningKeyGenerate, want.SigningKeyGenerate);
  EXPECT_EQ(base::FormatDuration(got.DownloadStatsFlushInterval),
            base::FormatDuration(want.DownloadStatsFlushInterval));
  EXPECT_EQ(got.MetricsAddr, want.MetricsAddr);
  EXPECT_EQ(got.LogFormat, want.LogFormat);
  EXPECT_EQ(got.ArtifactStore, want.ArtifactStore);
  EXPECT_EQ(got.S3Endpoint, want.S3Endpoint);
  EXPECT_EQ(got.S3Region, want.S3Region);
  EXPECT_EQ(got.S3Bucket, want.S3Bucket);
  EXPECT_EQ(got.S3Prefix, want.S3Prefix);
  EXPECT_EQ(got.S3AccessKeyID, want.S3AccessKeyID);
  EXPECT_EQ(got.S3SecretAccessKey, want.S3SecretAccessKey);
  EXPECT_EQ(got.S3SecretAccessKeyFile, want.S3SecretAccessKeyFile);
  EXPECT_EQ(got.S3PathStyle, want.S3PathStyle);
  EXPECT_EQ(got.S3PublicEndpoint, want.S3PublicEndpoint);
  EXPECT_EQ(got.S3Download, want.S3Download);
  EXPECT_EQ(base::FormatDuration(got.S3PresignTTL), base::FormatDuration(want.S3PresignTTL));
  EXPECT_EQ(got.S3ProxyUserAgents, want.S3ProxyUserAgents);
}

// Every variable set to blanks, ASCII and Unicode.
Env allBlank() {
  Env env;
  // A tab, a no-break space (U+00A0) and an ideographic space (U+3000) among ordinary spaces:
  // trimming has to know Unicode white space for load to see these values as unset.
  for (const char* name : kVariables) env[name] = " \t\u00A0\u3000 ";
  return env;
}

// One row of the table. Only one of error and changes is used: with an error the record is not
// compared, and changes is given as none just to fill the place.
struct Case {
  const char* name;
  Env env;
  std::string error;                     // empty: Load succeeds
  std::function<void(Config&)> changes;  // from defaults() to the expected record
  // Rows that leave it out work in kWorkingDir; the few that give one test what happens when it is
  // not absolute.
  std::string workingDir = kWorkingDir;
};

void none(Config&) {}

// Built on the first call and shared afterwards. The rows are grouped by setting, and the last
// group gives two faults at once to fix which is reported first. For example, SESSION_TTL=-1s with
// MAX_UPLOAD_BYTES=0 must complain about SESSION_TTL. Moving a check in load can therefore break a
// row though each check still works.
const std::vector<Case>& cases() {
  // A row holds a name, the variables, the expected message, the changes to defaults() and, in a
  // few rows, a working directory. Messages are compared whole, so the wording that comes from the
  // parsers in base is fixed here as well.
  static const std::vector<Case> all = {
      {"no variables give the defaults", {}, "", none},
      {"blanks count as unset", allBlank(), "",
       // The password is kept as typed even when it is only blanks (and unused).
       [](Config& c) { c.AdminPassword = " \t\u00A0\u3000 "; }},

      // SIGNING_KEY_FILE, SIGNING_KEY_GENERATE
      {"key file resolved against the working directory",
       {{"SIGNING_KEY_FILE", " keys/release.key "}},
       "",
       [](Config& c) { c.SigningKeyFile = "/srv/tidewell/keys/release.key"; }},
      {"generated key in the data directory",
       {{"SIGNING_KEY_GENERATE", "true"}, {"DATA_DIR", "/var/lib/tw"}},
       "",
       [](Config& c) {
         // DATA_DIR alone moves four fields: besides DataDir itself, the database, the artifacts
         // and the generated key all default to places below it.
         c.DataDir = "/var/lib/tw";
         c.SQLitePath = "/var/lib/tw/db.sqlite";
         c.ArtifactsDir = "/var/lib/tw/artifacts";
         c.SigningKeyFile = "/var/lib/tw/keys/signing.key";
         // True only because SIGNING_KEY_FILE is unset. In the next row, which sets both
         // variables, the named file is used and the flag stays false.
         c.SigningKeyGenerate = true;
       }},
      {"a key file wins over generating one",
       {{"SIGNING_KEY_FILE", "/etc/tw/sec.key"}, {"SIGNING_KEY_GENERATE", "1"}},
       "",
       [](Config& c) { c.SigningKeyFile = "/etc/tw/sec.key"; }},
      {"generating turned off", {{"SIGNING_KEY_GENERATE", "false"}}, "", none},
      {"generate not a boolean",
       {{"SIGNING_KEY_GENERATE", "yes"}},
       R"(parse SIGNING_KEY_GENERATE: invalid boolean "yes")",
       none},

      // APP_BASE_URL
      {"https in upper case sets secure cookies",
       {{"APP_BASE_URL", "HTTPS://Releases.Example.com/app/"}},
       "",
       [](Config& c) {
         // The URL keeps its capitals and its final slash; only the scheme is read in lower case,
         // to decide on secure cookies.
         c.BaseURL = "HTTPS://Releases.Example.com/app/";
         c.SecureCookies = true;
       }},
      {"https in mixed case",
       {{"APP_BASE_URL", "hTTpS://example.com"}},
       "",
       [](Config& c) {
         c.BaseURL = "hTTpS://example.com";
         c.SecureCookies = true;
       }},
      {"base url is trimmed, not normalised",
       {{"APP_BASE_URL", "  http://Example.com:80//x/../  "}},
       "",
       [](Config& c) { c.BaseURL = "http://Example.com:80//x/../"; }},
      {"other scheme",
       {{"APP_BASE_URL", "FTP://files.example.com"}},
       R"(APP_BASE_URL scheme must be http or https, got "ftp")",
       none},
      {"host and port without scheme",
       {{"APP_BASE_URL", "localhost:8080"}},
       R"(APP_BASE_URL must include scheme and host, got "localhost:8080")",
       none},
      {"scheme without host",
       {{"APP_BASE_URL", "http:///path"}},
       R"(APP_BASE_URL must include scheme and host, got "http:///path")",
       none},
      {"host without scheme",
       {{"APP_BASE_URL", "//example.com"}},
       R"(APP_BASE_URL must include scheme and host, got "//example.com")",
       none},
      {"IP address and port without scheme",
       {{"APP_BASE_URL", "127.0.0.1:8080"}},
       R"(parse APP_BASE_URL: parse "127.0.0.1:8080": first path segment in URL cannot contain colon)",
       none},
      {"IPv6 host without its bracket",
       {{"APP_BASE_URL", "http://[::1:8080"}},
       R"(parse APP_BASE_URL: parse "http://[::1:8080": missing ']' in host)",
       none},
      {"IPv6 host with port",
       {{"APP_BASE_URL", "http://[::1]:8080"}},
       "",
       [](Config& c) { c.BaseURL = "http://[::1]:8080"; }},
      {"port not numeric",
       {{"APP_BASE_URL", "http://localhost:http"}},
       R"(parse APP_BASE_URL: parse "http://localhost:http": invalid port ":http" after host)",
       none},
      {"control character",
       {{"APP_BASE_URL", "http://local\thost"}},
       R"(parse APP_BASE_URL: parse "http://local\thost": invalid control character in URL)",
       none},
      {"bad escape",
       {{"APP_BASE_URL", "http://localhost/%zz"}},
       R"(parse APP_BASE_URL: parse "http://localhost/%zz": invalid URL escape "%zz")",
       none},

      // Paths
      {"relative data dir moves its children",
       {{"DATA_DIR", "var/data/"}},
       "",
       [](Config& c) {
         // "var/data/" is joined to the working directory and loses its final slash; the two
         // defaults below it are built from the cleaned path.
         c.DataDir = "/srv/tidewell/var/data";
         c.SQLitePath = "/srv/tidewell/var/data/db.sqlite";
         c.ArtifactsDir = "/srv/tidewell/var/data/artifacts";
       }},
      {"paths are made absolute and cleaned",
       {{"DATA_DIR", "/var/lib//tidewell/./"},
        {"SQLITE_PATH", "../db/../db/main.sqlite"},
        {"ARTIFACTS_DIR", "/mnt/blobs/"},
        {"MIGRATIONS_DIR", "./sql"},
        {"TEMPLATES_DIR", "/opt/tw/templates/.."},
        {"STATIC_DIR", " assets "}},
       "",
       [](Config& c) {
         c.DataDir = "/var/lib/tidewell";
         // Traced from /srv/tidewell: ".." leads to /srv, then into db, back to /srv by the second
         // "..", and on to db/main.sqlite. Once SQLITE_PATH is set, DATA_DIR no longer plays a
         // part in it.
         c.SQLitePath = "/srv/db/main.sqlite";
         c.ArtifactsDir = "/mnt/blobs";
         c.MigrationsDir = "/srv/tidewell/sql";
         c.TemplatesDir = "/opt/tw";
         // Trimmed before it is resolved; otherwise the spaces would become part of the
         // directory's name. The two rows after this one use a working directory that isn't
         // absolute: with no variables DATA_DIR fails first, and with DATA_DIR=/data the database
         // and artifacts are absolute too, so MIGRATIONS_DIR is the first to fail.
         c.StaticDir = "/srv/tidewell/assets";
       }},
      {"relative path without a known working directory",
       {},
       R"(resolve DATA_DIR: working directory "." is not absolute)",
       none,
       "."},
      {"first relative path names its variable",
       {{"DATA_DIR", "/data"}},
       R"(resolve MIGRATIONS_DIR: working directory "" is not absolute)",
       none,
       ""},

      // Administrator
      {"admin e-mail alone", {{"ADMIN_EMAIL", "admin@example.com"}}, "ADMIN_EMAIL requires ADMIN_PASSWORD", none},
      {"admin password alone", {{"ADMIN_PASSWORD", "s3cret"}}, "ADMIN_PASSWORD requires ADMIN_EMAIL", none},
      {"admin password of spaces beside an e-mail",
       {{"ADMIN_EMAIL", "admin@example.com"}, {"ADMIN_PASSWORD", "   "}},
       "ADMIN_EMAIL requires ADMIN_PASSWORD",
       none},
      {"admin pair keeps the password's spaces",
       {{"ADMIN_EMAIL", "  admin@example.com\t"}, {"ADMIN_PASSWORD", "  pass word  "}},
       "",
       [](Config& c) {
         c.AdminEmail = "admin@example.com";
         // Kept with its spaces, while the e-mail above loses its own: load trims the password
         // only to see whether there is one. A password of three spaces therefore counts as
         // missing in the row before.
         c.AdminPassword = "  pass word  ";
       }},

      // Cookies and durations
      {"cookie names are trimmed",
       {{"SESSION_COOKIE_NAME", " sid "}, {"CSRF_COOKIE_NAME", "xsrf"}},
       "",
       [](Config& c) {
         c.SessionCookieName = "sid";
         c.CSRFCookieName = "xsrf";
       }},
      {"session ttl of zero", {{"SESSION_TTL", "0s"}}, "SESSION_TTL must be greater than zero", none},
      {"negative session ttl", {{"SESSION_TTL", "-1h"}}, "SESSION_TTL must be greater than zero", none},
      {"session ttl in hours and minutes", {{"SESSION_TTL", "1h30m"}}, "", [](Config& c) { c.SessionTTL = 90min; }},
      {"session ttl without unit",
       {{"SESSION_TTL", "3600"}},
       R"(parse SESSION_TTL: missing unit in duration "3600")",
       none},
      {"session ttl in days", {{"SESSION_TTL", "7d"}}, R"(parse SESSION_TTL: unknown unit "d" in duration "7d")", none},
      {"timeouts accept zero and negative values",
       {{"APP_READ_TIMEOUT", "0s"},
        {"APP_READ_HEADER_TIMEOUT", "1.5s"},
        {"APP_WRITE_TIMEOUT", "-5s"},
        {"APP_IDLE_TIMEOUT", "0"},
        {"APP_SHUTDOWN_TIMEOUT", "250ms"}},
       "",
       [](Config& c) {
         // Timeouts have no range check, in contrast to SESSION_TTL, so zero and -5s reach the
         // record unchanged. "0" needs no unit, but "10" for APP_SHUTDOWN_TIMEOUT is refused
         // further down for lacking one.
         c.ReadTimeout = 0s;
         c.ReadHeaderTimeout = 1500ms;
         c.WriteTimeout = -5s;
         c.IdleTimeout = 0s;
         c.ShutdownTimeout = 250ms;
       }},
      {"timeouts are parsed in order",
       {{"APP_READ_HEADER_TIMEOUT", "soon"}, {"APP_IDLE_TIMEOUT", "later"}},
       R"(parse APP_READ_HEADER_TIMEOUT: invalid duration "soon")",
       none},
      {"body idle timeout of zero turns it off",
       {{"APP_BODY_IDLE_TIMEOUT", "0"}},
       "",
       [](Config& c) { c.BodyIdleTimeout = 0s; }},
      {"body idle timeout", {{"APP_BODY_IDLE_TIMEOUT", "2m"}}, "", [](Config& c) { c.BodyIdleTimeout = 2min; }},
      {"body idle timeout comes after every other setting",
       {{"APP_BODY_IDLE_TIMEOUT", "x"}, {"ARTIFACTS_DIR", "web/static"}},
       "ARTIFACTS_DIR must be outside STATIC_DIR",
       none},
      {"invalid body idle timeout",
       {{"APP_BODY_IDLE_TIMEOUT", "x"}},
       R"(parse APP_BODY_IDLE_TIMEOUT: invalid duration "x")",
       none},
      {"download stats flush interval",
       {{"DOWNLOAD_STATS_FLUSH_INTERVAL", "500ms"}},
       "",
       [](Config& c) { c.DownloadStatsFlushInterval = 500ms; }},
      {"download stats flush interval of zero",
       {{"DOWNLOAD_STATS_FLUSH_INTERVAL", "0s"}},
       "DOWNLOAD_STATS_FLUSH_INTERVAL must be greater than zero",
       none},
      {"invalid download stats flush interval",
       {{"DOWNLOAD_STATS_FLUSH_INTERVAL", "2"}},
       R"(parse DOWNLOAD_STATS_FLUSH_INTERVAL: missing unit in duration "2")",
       none},
      {"shutdown timeout",
       {{"APP_SHUTDOWN_TIMEOUT", "10"}},
       R"(parse APP_SHUTDOWN_TIMEOUT: missing unit in duration "10")",
       none},

      // Integers
      {"upload limit of zero", {{"MAX_UPLOAD_BYTES", "0"}}, "MAX_UPLOAD_BYTES must be greater than zero", none},
      {"negative upload limit", {{"MAX_UPLOAD_BYTES", "-1"}}, "MAX_UPLOAD_BYTES must be greater than zero", none},
      {"upload limit in exponent form",
       {{"MAX_UPLOAD_BYTES", "1e9"}},
       R"(parse MAX_UPLOAD_BYTES: invalid integer "1e9")",
       none},
      {"upload limit beyond 64 bits",
       {{"MAX_UPLOAD_BYTES", "9223372036854775808"}},
       R"(parse MAX_UPLOAD_BYTES: integer "9223372036854775808" out of range)",
       none},
      {"upload limit with a plus sign",
       {{"MAX_UPLOAD_BYTES", " +9223372036854775807 "}},
       "",
       [](Config& c) { c.MaxUploadBytes = 9223372036854775807; }},
      {"upload limit with a lone sign",
       {{"MAX_UPLOAD_BYTES", "+"}},
       R"(parse MAX_UPLOAD_BYTES: invalid integer "+")",
       none},
      {"header limit of zero", {{"APP_MAX_HEADER_BYTES", "0"}}, "APP_MAX_HEADER_BYTES must be greater than zero", none},
      {"header limit with a suffix",
       {{"APP_MAX_HEADER_BYTES", "64k"}},
       R"(parse APP_MAX_HEADER_BYTES: invalid integer "64k")",
       none},

      // Booleans
      {"trust proxy headers yes",
       {{"TRUST_PROXY_HEADERS", "yes"}},
       R"(parse TRUST_PROXY_HEADERS: invalid boolean "yes")",
       none},
      {"trust proxy headers True",
       {{"TRUST_PROXY_HEADERS", "True"}},
       "",
       [](Config& c) { c.TrustProxyHeaders = true; }},
      {"trust proxy headers 1", {{"TRUST_PROXY_HEADERS", " 1 "}}, "", [](Config& c) { c.TrustProxyHeaders = true; }},
      {"trust proxy headers F", {{"TRUST_PROXY_HEADERS", "F"}}, "", none},
      {"trust proxy headers tRUE",
       {{"TRUST_PROXY_HEADERS", "tRUE"}},
       R"(parse TRUST_PROXY_HEADERS: invalid boolean "tRUE")",
       none},

      // Rate limits
      {"rate limits",
       {{"APP_LOGIN_RATE_LIMIT_PER_MINUTE", "3"},
        {"APP_LOGIN_RATE_LIMIT_BURST", "1"},
        {"APP_CLIENT_RATE_LIMIT_PER_MINUTE", "600"},
        {"APP_CLIENT_RATE_LIMIT_BURST", "100"}},
       "",
       [](Config& c) {
         // All four differ from their defaults and from each other, so a value stored in the wrong
         // field would be noticed. The last row of this group shows that the limits are parsed in
         // one pass and range-checked in a second: "0" for the login rate gives way to "many" for
         // the client rate.
         c.LoginRateLimitPerMinute = 3;
         c.LoginRateLimitBurst = 1;
         c.ClientRateLimitPerMinute = 600;
         c.ClientRateLimitBurst = 100;
       }},
      {"client burst of zero",
       {{"APP_CLIENT_RATE_LIMIT_BURST", "0"}},
       "APP_CLIENT_RATE_LIMIT_BURST must be greater than zero",
       none},
      {"negative login rate",
       {{"APP_LOGIN_RATE_LIMIT_PER_MINUTE", "-10"}},
       "APP_LOGIN_RATE_LIMIT_PER_MINUTE must be greater than zero",
       none},
      {"rate limit parse errors come before range errors",
       {{"APP_LOGIN_RATE_LIMIT_PER_MINUTE", "0"}, {"APP_CLIENT_RATE_LIMIT_PER_MINUTE", "many"}},
       R"(parse APP_CLIENT_RATE_LIMIT_PER_MINUTE: invalid integer "many")",
       none},

      // Log level
      {"log level warning with spaces",
       {{"APP_LOG_LEVEL", " warning "}},
       "",
       [](Config& c) { c.LogLevel = LogLevel::Warn; }},
      {"log level debug", {{"APP_LOG_LEVEL", "debug"}}, "", [](Config& c) { c.LogLevel = LogLevel::Debug; }},
      {"log level Error", {{"APP_LOG_LEVEL", "Error"}}, "", [](Config& c) { c.LogLevel = LogLevel::Error; }},
      {"log level WARN", {{"APP_LOG_LEVEL", "WARN"}}, "", [](Config& c) { c.LogLevel = LogLevel::Warn; }},
      {"log level TRACE", {{"APP_LOG_LEVEL", "TRACE"}}, "APP_LOG_LEVEL must be one of DEBUG, INFO, WARN, ERROR", none},

      // Monitoring listener and log format
      {"metrics address",
       {{"METRICS_ADDR", " 127.0.0.1:9464 "}},
       "",
       [](Config& c) { c.MetricsAddr = "127.0.0.1:9464"; }},
      {"metrics on every interface", {{"METRICS_ADDR", ":9464"}}, "", [](Config& c) { c.MetricsAddr = ":9464"; }},
      {"metrics on IPv6", {{"METRICS_ADDR", "[::1]:0"}}, "", [](Config& c) { c.MetricsAddr = "[::1]:0"; }},
      {"metrics without port",
       {{"METRICS_ADDR", "localhost"}},
       R"(METRICS_ADDR must be host:port, got "localhost")",
       none},
      {"metrics with empty port",
       {{"METRICS_ADDR", "localhost:"}},
       R"(METRICS_ADDR must be host:port, got "localhost:")",
       none},
      {"metrics port out of range",
       {{"METRICS_ADDR", ":65536"}},
       R"(METRICS_ADDR must be host:port, got ":65536")",
       none},
      {"metrics port with a sign", {{"METRICS_ADDR", ":+80"}}, R"(METRICS_ADDR must be host:port, got ":+80")", none},
      {"log format json", {{"LOG_FORMAT", " JSON "}}, "", [](Config& c) { c.LogFormat = base::LogFormat::JSON; }},
      {"log format text", {{"LOG_FORMAT", "text"}}, "", none},
      {"log format yaml", {{"LOG_FORMAT", "yaml"}}, "LOG_FORMAT must be one of text, json", none},

      // Artifacts and static files
      {"artifacts equal to static",
       {{"ARTIFACTS_DIR", "web/static"}},
       "ARTIFACTS_DIR must be outside STATIC_DIR",
       none},
      {"artifacts below static",
       {{"ARTIFACTS_DIR", "/srv/tidewell/web/static/files"}},
       "ARTIFACTS_DIR must be outside STATIC_DIR",
       none},
      {"artifacts below static once cleaned",
       {{"ARTIFACTS_DIR", "web/other/../static/./a"}},
       "ARTIFACTS_DIR must be outside STATIC_DIR",
       none},
      {"static below artifacts",
       {{"STATIC_DIR", "data-dev/artifacts/public"}},
       "",
       [](Config& c) { c.StaticDir = "/srv/tidewell/data-dev/artifacts/public"; }},
      {"artifacts beside static with a longer name",
       {{"ARTIFACTS_DIR", "web/static2"}},
       "",
       [](Config& c) { c.ArtifactsDir = "/srv/tidewell/web/static2"; }},
      {"artifacts above static",
       {{"ARTIFACTS_DIR", "web"}},
       "",
       [](Config& c) { c.ArtifactsDir = "/srv/tidewell/web"; }},
      {"data dir below static", {{"DATA_DIR", "web/static/data"}}, "DATA_DIR must be outside STATIC_DIR", none},
      {"signing key below static",
       {{"SIGNING_KEY_FILE", "web/static/signing.key"}},
       "SIGNING_KEY_FILE must be outside STATIC_DIR",
       none},
      {"data dir equal to static",
       {{"DATA_DIR", "/srv/tidewell/web/static/"}, {"SQLITE_PATH", "/var/db.sqlite"}, {"ARTIFACTS_DIR", "/var/a"}},
       "DATA_DIR must be outside STATIC_DIR",
       none},
      {"database alone below static",
       {{"SQLITE_PATH", "web/static/db.sqlite"}},
       "SQLITE_PATH must be outside STATIC_DIR",
       none},
      {"database below static once cleaned",
       {{"SQLITE_PATH", "web/x/../static/./db.sqlite"}},
       "SQLITE_PATH must be outside STATIC_DIR",
       none},
      {"database equal to static", {{"SQLITE_PATH", "web/static"}}, "SQLITE_PATH must be outside STATIC_DIR", none},
      {"data dir named before the artifacts below it",
       {{"DATA_DIR", "web/static/data"}, {"ARTIFACTS_DIR", "web/static/files"}},
       "DATA_DIR must be outside STATIC_DIR",
       none},
      {"data dir beside static with a longer name",
       {{"DATA_DIR", "web/static2"}},
       "",
       [](Config& c) {
         // Stands beside web/static: the paths share their first letters, but the path from one to
         // the other is "../static2". The rows around this one cover the other limits of the rule:
         // equal is refused, below is refused, and above is allowed.
         c.DataDir = "/srv/tidewell/web/static2";
         c.SQLitePath = "/srv/tidewell/web/static2/db.sqlite";
         c.ArtifactsDir = "/srv/tidewell/web/static2/artifacts";
       }},
      {"database beside static with a longer name",
       {{"SQLITE_PATH", "web/static2/db.sqlite"}},
       "",
       [](Config& c) { c.SQLitePath = "/srv/tidewell/web/static2/db.sqlite"; }},
      {"static below data dir",
       {{"STATIC_DIR", "data-dev/public"}},
       "",
       [](Config& c) { c.StaticDir = "/srv/tidewell/data-dev/public"; }},

      {"listen address", {{"APP_ADDR", " 127.0.0.1:9000 "}}, "", [](Config& c) { c.HTTPAddr = "127.0.0.1:9000"; }},

      // The first fault in the order of the checks is the one reported.
      {"base url before paths",
       {{"APP_BASE_URL", "gopher://x"}, {"DATA_DIR", "data"}},
       R"(APP_BASE_URL scheme must be http or https, got "gopher")",
       none,
       "relative"},
      {"admin before session ttl",
       {{"ADMIN_PASSWORD", "x"}, {"SESSION_TTL", "0s"}},
       "ADMIN_PASSWORD requires ADMIN_EMAIL",
       none},
      {"session ttl before upload limit",
       {{"SESSION_TTL", "-1s"}, {"MAX_UPLOAD_BYTES", "0"}},
       "SESSION_TTL must be greater than zero",
       none},
      {"upload limit before timeouts",
       {{"MAX_UPLOAD_BYTES", "x"}, {"APP_READ_TIMEOUT", "x"}},
       R"(parse MAX_UPLOAD_BYTES: invalid integer "x")",
       none},
      {"timeouts before header limit",
       {{"APP_WRITE_TIMEOUT", "x"}, {"APP_MAX_HEADER_BYTES", "0"}},
       R"(parse APP_WRITE_TIMEOUT: invalid duration "x")",
       none},
      {"header limit before booleans",
       {{"APP_MAX_HEADER_BYTES", "-1"}, {"TRUST_PROXY_HEADERS", "maybe"}},
       "APP_MAX_HEADER_BYTES must be greater than zero",
       none},
      {"booleans before rate limits",
       {{"TRUST_PROXY_HEADERS", "maybe"}, {"APP_LOGIN_RATE_LIMIT_BURST", "x"}},
       R"(parse TRUST_PROXY_HEADERS: invalid boolean "maybe")",
       none},
      {"rate limits before log level",
       {{"APP_LOGIN_RATE_LIMIT_BURST", "0"}, {"APP_LOG_LEVEL", "loud"}},
       "APP_LOGIN_RATE_LIMIT_BURST must be greater than zero",
       none},
      {"log level before the artifacts rule",
       {{"APP_LOG_LEVEL", "loud"}, {"ARTIFACTS_DIR", "web/static"}},
       "APP_LOG_LEVEL must be one of DEBUG, INFO, WARN, ERROR",
       none},
  };
  return all;
}

// Each row builds its own Lookup and record, so nothing carries over between rows. The ASSERT
// macros return from the test, so a row that loads when it should fail, or the reverse, hides the
// rows after it, while a wrong field or message doesn't.
TEST(ConfigTest, LoadAppliesDefaultsAndChecksEveryVariable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const base::Result<Config> got = Load(lookupIn(c.env), c.workingDir);
    if (!c.error.empty()) {
      // The streamed text is evaluated only when the assertion fails, that is when there is a
      // record, so reading got-> is valid. error() in the success branch is likewise read only
      // when there is no record.
      ASSERT_FALSE(got.has_value()) << "loaded, base url " << got->BaseURL;
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    Config want = defaults();
    c.changes(want);
    expectSameConfig(*got, want);
  }
}

// Each case starts from minimal, the smallest set that selects the bucket and loads, and overrides
// or adds a few variables, so an error row fails for the one thing it changes.
TEST(ConfigTest, LoadChecksTheObjectStorageSettings) {
  const Env minimal = {{"ARTIFACT_STORE", "s3"},
                       {"S3_ENDPOINT", "http://127.0.0.1:7480"},
                       {"S3_BUCKET", "artifacts"},
                       {"S3_ACCESS_KEY_ID", "AKID"},
                       {"S3_SECRET_ACCESS_KEY", "top-secret"}};
  // What minimal gives beyond defaults(): the values it names, and the region, public endpoint,
  // lifetime and client list that loadS3 fills in. S3PathStyle and S3Download are absent because
  // their defaults equal the initial values in Config.
  const auto s3Defaults = [](Config& c) {
    c.ArtifactStore = ArtifactBackend::S3;
    c.S3Endpoint = "http://127.0.0.1:7480";
    c.S3Region = "us-east-1";
    c.S3Bucket = "artifacts";
    c.S3AccessKeyID = "AKID";
    c.S3SecretAccessKey = "top-secret";
    c.S3PublicEndpoint = "http://127.0.0.1:7480";
    c.S3PresignTTL = 5min;
    c.S3ProxyUserAgents = {"aria2/", "Wget/"};
  };
  const struct {
    std::string name;
    Env changes;
    std::string error;
    // Applied after s3Defaults. Error rows pass nullptr: the loop leaves them before the call,
    // since calling an empty std::function throws std::bad_function_call.
    std::function<void(Config&)> more;
  } cases[] = {
      {"defaults", {}, "", [](Config&) {}},
      {"every setting",
       {{"S3_REGION", "eu-1"},
        {"S3_PREFIX", "tw/"},
        {"S3_PATH_STYLE", "false"},
        {"S3_PUBLIC_ENDPOINT", "https://cdn.example.org"},
        {"S3_DOWNLOAD", "proxy"},
        {"S3_PRESIGN_TTL", "1s"},
        {"S3_PROXY_USER_AGENTS", " aria2/, ,MyUpdater/2 ,"}},
       "",
       [](Config& c) {
         c.S3Region = "eu-1";
         c.S3Prefix = "tw/";
         c.S3PathStyle = false;
         c.S3PublicEndpoint = "https://cdn.example.org";
         c.S3Download = S3DownloadMode::Proxy;
         c.S3PresignTTL = 1s;
         // The blank element and the one after the last comma are dropped, and the rest are
         // trimmed. A list that is set replaces the default one, so "Wget/" is gone.
         c.S3ProxyUserAgents = {"aria2/", "MyUpdater/2"};
       }},
      {"no client proxied", {{"S3_PROXY_USER_AGENTS", "none"}}, "", [](Config& c) { c.S3ProxyUserAgents = {}; }},
      {"secret from a file",
       {{"S3_SECRET_ACCESS_KEY", " "}, {"S3_SECRET_ACCESS_KEY_FILE", "keys/s3"}},
       "",
       [](Config& c) {
         // The blank in S3_SECRET_ACCESS_KEY replaces the secret of minimal and counts as unset,
         // which makes room for the file; with both set, the row "secret twice" fails. load turns
         // the file's name into an absolute path and doesn't open it.
         c.S3SecretAccessKey = "";
         c.S3SecretAccessKeyFile = "/srv/tidewell/keys/s3";
       }},
      {"unknown store", {{"ARTIFACT_STORE", "S3"}}, "ARTIFACT_STORE must be one of local, s3", nullptr},
      {"no endpoint", {{"S3_ENDPOINT", ""}}, "ARTIFACT_STORE s3 requires S3_ENDPOINT", nullptr},
      {"endpoint without scheme",
       {{"S3_ENDPOINT", "s3.local"}},
       R"(S3_ENDPOINT must include scheme and host, got "s3.local")",
       nullptr},
      {"endpoint of another scheme",
       {{"S3_ENDPOINT", "ftp://s3.local"}},
       R"(S3_ENDPOINT scheme must be http or https, got "ftp")",
       nullptr},
      {"no bucket", {{"S3_BUCKET", " "}}, "ARTIFACT_STORE s3 requires S3_BUCKET", nullptr},
      {"no key id", {{"S3_ACCESS_KEY_ID", ""}}, "ARTIFACT_STORE s3 requires S3_ACCESS_KEY_ID", nullptr},
      {"no secret",
       {{"S3_SECRET_ACCESS_KEY", ""}},
       "ARTIFACT_STORE s3 requires S3_SECRET_ACCESS_KEY or S3_SECRET_ACCESS_KEY_FILE",
       nullptr},
      {"secret twice",
       {{"S3_SECRET_ACCESS_KEY_FILE", "/run/s3"}},
       "S3_SECRET_ACCESS_KEY and S3_SECRET_ACCESS_KEY_FILE are mutually exclusive",
       nullptr},
      {"path style word", {{"S3_PATH_STYLE", "yes"}}, R"(parse S3_PATH_STYLE: invalid boolean "yes")", nullptr},
      {"public endpoint",
       {{"S3_PUBLIC_ENDPOINT", "cdn"}},
       R"(S3_PUBLIC_ENDPOINT must include scheme and host, got "cdn")",
       nullptr},
      {"absolute prefix", {{"S3_PREFIX", "/tw/"}}, "S3_PREFIX must not begin with /", nullptr},
      {"download mode", {{"S3_DOWNLOAD", "stream"}}, "S3_DOWNLOAD must be one of redirect, proxy", nullptr},
      {"ttl syntax", {{"S3_PRESIGN_TTL", "x"}}, R"(parse S3_PRESIGN_TTL: invalid duration "x")", nullptr},
      {"ttl too short", {{"S3_PRESIGN_TTL", "500ms"}}, "S3_PRESIGN_TTL must be from 1s to 168h", nullptr},
      {"ttl too long", {{"S3_PRESIGN_TTL", "169h"}}, "S3_PRESIGN_TTL must be from 1s to 168h", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = minimal;
    // Assigning through the index replaces a value of minimal. A setting is taken away by giving
    // it "" or a blank, which load reads as unset.
    for (const auto& [key, value] : c.changes) env[key] = value;
    const base::Result<Config> got = Load(lookupIn(env), kWorkingDir);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
      // minimal puts this word among the variables, and no message may repeat it, whichever
      // setting is at fault.
      EXPECT_EQ(got.error().Message().find("top-secret"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    Config want = defaults();
    s3Defaults(want);
    // Last, so that a row's values replace those of s3Defaults.
    c.more(want);
    expectSameConfig(*got, want);
  }
  // The S3 settings are not looked at for the local store.
  const base::Result<Config> local = Load(lookupIn({{"S3_DOWNLOAD", "stream"}}), kWorkingDir);
  // "stream" fails with the bucket store, in the row "download mode"; here ARTIFACT_STORE is unset
  // and loadS3 isn't called, so the same value is ignored.
  ASSERT_TRUE(local.has_value()) << local.error().Message();
  EXPECT_EQ(local->ArtifactStore, ArtifactBackend::Local);
}

// Covers what the map can't: std::getenv and the current directory. Variables that aren't set here
// come from the environment the tests run in, so values there that don't load make it fail. Load
// also runs CheckResolvedPaths, so directories left at their defaults are looked up on disk below
// the current directory.
TEST(ConfigTest, LoadReadsTheProcessEnvironmentAndWorkingDirectory) {
  ASSERT_EQ(::setenv("DATA_DIR", " test-data-dir ", 1), 0);
  ASSERT_EQ(::setenv("APP_LOG_LEVEL", "debug", 1), 0);
  const base::Result<Config> got = Load();
  ::unsetenv("DATA_DIR");
  ::unsetenv("APP_LOG_LEVEL");
  // Checked after both variables are removed again, as a failing ASSERT returns at once and would
  // leave them set for later tests.
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The blanks around the name are trimmed before it is joined to the current directory. The
  // directory need not exist for Load to succeed.
  EXPECT_EQ(got->DataDir, (std::filesystem::current_path() / "test-data-dir").string());
  EXPECT_EQ(got->LogLevel, LogLevel::Debug);
}

// root/
//   web/static/          the static files, with app.css
//   web/static2/         beside them, sharing the name's start
//   data/                outside
//   to-static  -> web/static
//   to-web     -> web
//   db-link    -> web/static/new.sqlite   (dangling: the database is yet to be made)
//   loop       -> loop
TEST(ConfigTest, CheckResolvedPathsFollowsLinks) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  // The temporary directory may itself be reached through a link; the canonical form leaves only
  // the links made here.
  const fs::path root = fs::canonical(dir.Path());
  dir.Write("web/static/app.css", "body{}");
  fs::create_directories(root / "web/static2");
  fs::create_directories(root / "data");
  // A relative target is read from the directory that holds the link, here root. The next link has
  // an absolute target, so both forms are followed in the cases.
  fs::create_directory_symlink("web/static", root / "to-static");
  fs::create_directory_symlink(root / "web", root / "to-web");
  // The target does not exist, which symbolic links allow. SQLITE_PATH=db-link must still be
  // refused, because the database would be created at the far end, within the static files.
  fs::create_symlink("web/static/new.sqlite", root / "db-link");
  // Points at itself, so following it never ends in a file; the check has to return an error.
  fs::create_symlink("loop", root / "loop");

  const struct {
    const char* name;
    std::map<std::string, std::string> paths;  // setting: path below root
    std::string error;                         // empty: accepted
  } cases[] = {
      {"all outside", {}, ""},
      {"data dir through a link", {{"DATA_DIR", "to-static/data"}}, "DATA_DIR must be outside STATIC_DIR"},
      {"data dir a link to static", {{"DATA_DIR", "to-static"}}, "DATA_DIR must be outside STATIC_DIR"},
      {"database alone through a dangling link",
       {{"SQLITE_PATH", "db-link"}},
       "SQLITE_PATH must be outside STATIC_DIR"},
      {"database below a missing directory through a link",
       {{"SQLITE_PATH", "to-web/static/new/dir/db.sqlite"}},
       "SQLITE_PATH must be outside STATIC_DIR"},
      {"artifacts through an absolute link",
       {{"ARTIFACTS_DIR", "to-web/static/files"}},
       "ARTIFACTS_DIR must be outside STATIC_DIR"},
      {"static dir itself a link",
       {{"STATIC_DIR", "to-static"}, {"DATA_DIR", "web/static/data"}},
       "DATA_DIR must be outside STATIC_DIR"},
      {"beside static through a link", {{"DATA_DIR", "to-web/static2/data"}, {"SQLITE_PATH", "to-web/static2/db"}}, ""},
      {"static below data dir", {{"DATA_DIR", "to-web"}}, ""},
      {"a link loop", {{"ARTIFACTS_DIR", "loop/files"}}, "resolve ARTIFACTS_DIR: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled by hand and not by Load, so the lexical check doesn't get in first: what is refused
    // here is refused by CheckResolvedPaths. SigningKeyFile stays empty, which skips its check.
    Config cfg;
    cfg.StaticDir = (root / "web/static").string();
    cfg.DataDir = (root / "data").string();
    cfg.SQLitePath = (root / "data/db.sqlite").string();
    cfg.ArtifactsDir = (root / "data/artifacts").string();
    for (const auto& [key, path] : c.paths) {
      // A key other than the first three selects ArtifactsDir, so a misspelt one would change the
      // artifacts path without a complaint.
      std::string* field = key == "STATIC_DIR"    ? &cfg.StaticDir
                           : key == "DATA_DIR"    ? &cfg.DataDir
                           : key == "SQLITE_PATH" ? &cfg.SQLitePath
                                                  : &cfg.ArtifactsDir;
      *field = (root / path).string();
    }
    const base::Result<void> got = CheckResolvedPaths(cfg);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value());
      // A message that ends in ": " is compared as a prefix only; the link loop is the one such
      // case in the table.
      if (c.error.ends_with(": ")) {  // a cause of the system's wording follows
        EXPECT_TRUE(got.error().Message().starts_with(c.error)) << got.error().Message();
      } else {
        EXPECT_EQ(got.error().Message(), c.error);
      }
    }
  }
}

// The comparison goes by path element, not by text: "/srv/web/static2" begins with
// "/srv/web/static", and "/srv/web/stati" is its beginning, yet neither is within it.
TEST(ConfigTest, PathWithinComparesWholeElements) {
  struct Within {
    std::string_view candidate, parent;
    bool within;
  };
  // Traced by the relative path: "/srv/web/static/a/b" gives "a/b" and is within, "/srv/web" gives
  // ".." and isn't. Double slashes, a final slash and "x/.." make no difference to the answer.
  // Every absolute path is within "/".
  const Within cases[] = {
      {"/srv/web/static", "/srv/web/static", true},
      {"/srv/web/static/", "/srv/web//static", true},
      {"/srv/web/static/a/b", "/srv/web/static", true},
      {"/srv/web/x/../static/a", "/srv/web/static", true},
      {"/srv/web/static2", "/srv/web/static", false},
      {"/srv/web/stati", "/srv/web/static", false},
      {"/srv/web", "/srv/web/static", false},
      {"/srv/other", "/srv/web/static", false},
      {"/anything", "/", true},
      {"web/static/a", "web/static", true},
      {"web/static/a", "/srv/web/static", false},  // relative against absolute: no answer
      {"..", ".", false},
  };
  for (const Within& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " in " + std::string(c.parent));
    EXPECT_EQ(pathWithin(c.candidate, c.parent), c.within);
  }
}

}  // namespace
}  // namespace tidewell::config
