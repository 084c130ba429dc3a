/*
 * Answers the polling requests of desktop updaters by turning a project's release rows into a
 * YAML, JSON or RSS document. Each route first parses its own parameters and records a failure as
 * a refusal instead of answering at once. It then hands lookUp a lambda that reads the releases,
 * and lookUp runs it inside the key check and writes the error answers of that stage. What comes
 * back is checked, tagged from its rows by feedETag, and converted by feedRelease and rendered if
 * the client's copy is out of date. The routes are const and keep no state between requests.
 */
#include "http/api/feed_routes.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "db/errors.h"
#include "feeds/documents.h"
#include "feeds/etag.h"
#include "feeds/semver.h"
#include "http/api/errors.h"
#include "http/api/key_check.h"
#include "http/api/lookups.h"
#include "http/render/json_response.h"
#include "releases/service.h"
#include "web/conditional.h"

namespace tidewell::http {
namespace {

constexpr std::string_view kNotSemVer = "release version is not a semantic version";

// The raw bytes of lower-case hex digits; "" when text is not hex.
std::string hexDecoded(std::string_view text) {
  // Digits are read in pairs, so an odd length is refused here; the loop may then read text[i + 1]
  // without a bounds check.
  if (text.size() % 2 != 0) return "";
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = base::HexDigitValue(text[i]);
    const int lo = base::HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return "";
    // Example: "4a" gives hi 4 and lo 10, so one byte of value 4 * 16 + 10 = 74.
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// The result is a view into url, so it must not outlive the caller's string.
std::string_view withoutTrailingSlashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

feeds::FeedRelease feedRelease(const db::Project& project, const db::Release& release, std::string_view baseURL) {
  feeds::FeedRelease out;
  out.version = release.Version;
  out.build = release.Build;
  out.notes = release.ReleaseNotes;
  out.name = project.Name + " " + release.Version;
  out.date = release.CreatedAt;
  // The path starts with its own slash, so a base URL configured with a trailing one would
  // otherwise yield a double slash.
  out.url =
      std::string(withoutTrailingSlashes(baseURL)) + "/api/v1/releases/" + std::to_string(release.ID) + "/download";
  out.size = release.SizeBytes;
  // The row keeps the checksum as hex text while the feed field takes base64 of the raw bytes,
  // hence the decoding first. Encoding the hex text itself would give a different value.
  out.sha512Base64 = base::Base64Encode(hexDecoded(release.ChecksumSHA512));
  out.minisig = release.SignatureMinisign;
  out.edSignatureBase64 = release.SignatureEd25519;
  out.platform = release.Platform;
  out.mediaType = release.ContentType;
  return out;
}

// The tag of a feed: kind names the route and what else the body depends on
// (file or platform, the base URL, the project's name and description).
std::string feedETag(std::string kind, std::string_view baseURL, const db::Project& project,
                     const std::vector<db::Release>& releases) {
  // The base URL and the project's stamp are part of the tag because both reach the body without
  // touching a release row. Without them, a renamed project or a moved server would keep answering
  // 304 for the old document.
  kind += "|" + std::string(baseURL) + "|project:" + std::to_string(project.ID) + "@" +
          base::formatTimestamp(project.UpdatedAt);
  std::vector<feeds::ETagPart> parts;
  parts.reserve(releases.size());
  for (const db::Release& r : releases) {
    parts.push_back({.releaseID = r.ID, .updatedAt = base::formatTimestamp(r.UpdatedAt)});
  }
  return feeds::MakeETag(kind, parts);
}

bool newerFirst(const db::Release& a, const db::Release& b) {
  // The id breaks ties between equal creation times, so the choice of newest does not depend on
  // the order in which rows were read.
  return a.CreatedAt != b.CreatedAt ? a.CreatedAt > b.CreatedAt : a.ID > b.ID;
}

void writeDocument(web::Response& w, int status, std::string_view contentType, std::string_view body) {
  // Headers go in before WriteHeader, which sends the status and header block.
  w.Header().Set("Content-Type", contentType);
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(body);
}

// What a feed route answers of its own before any lookup (an unknown feed, a
// bad parameter), given once the key has passed.
struct refusal {
  int status;
  std::string_view message;
};

// The request's key, checked as requireAPIKey and
// requireAPIKeyPermission(CanDownload) would, then the route's project and
// what find reads of it, all in the key's own visit of the database
// (APIKeyCheck::authenticateReading): updaters poll these routes. Answers the
// request and returns none for a refused key, the route's own refusal, a
// hidden or missing project (404) or a failed lookup (500).
template <typename T>
std::optional<std::pair<db::Project, T>> lookUp(web::Response& w, web::Request& r, const ClientFeedRoutes& routes,
                                                std::optional<refusal> refused,
                                                const std::function<base::Result<T>(const db::Project&)>& find) {
  // Both results start as failures because the lambda may leave them unset: found stays
  // ErrNotFound when the project lookup fails, which is why project is tested first below.
  base::Result<db::Project> project = base::Fail(db::ErrNotFound);
  base::Result<T> found = base::Fail(db::ErrNotFound);
  const db::APIKey* key = routes.keyCheck.authenticateReading(w, r, apikeys::CanDownload, [&](const db::APIKey& k) {
    // A refused request still has its key checked but costs no project or release read. The find
    // functions rely on this: they dereference parameters that are only set when there is no
    // refusal.
    if (refused) return;
    project = accessibleProjectBySlug(r, routes.store, routes.apiKeys, k);
    if (project) found = find(*project);
  });
  // The key check has already written its answer here; writing another would answer the request
  // twice.
  if (key == nullptr) return std::nullopt;
  // Tested after the key, so a request with both a bad key and a bad parameter gets the key's
  // error.
  if (refused) {
    writeJSONError(w, refused->status, refused->message);
    return std::nullopt;
  }
  if (!project) {
    writeProjectLookupError(w, r, routes.logger, project.error());
    return std::nullopt;
  }
  if (!found) {
    apiServerError(routes.logger, w, r, "release lookup failed", found.error());
    return std::nullopt;
  }
  return std::pair{std::move(*project), std::move(*found)};
}

// The release when there is one; ErrNotFound becomes none.
base::Result<std::optional<db::Release>> optionalRelease(base::Result<db::Release> found) {
  // Turns "no row" into a successful empty value, so that callers can treat it as an ordinary
  // outcome while other database errors still lead to the 500.
  if (found) return std::optional<db::Release>(std::move(*found));
  if (base::Is(found.error(), db::ErrNotFound)) return std::optional<db::Release>();
  return base::Fail(found.error());
}

}  // namespace

void ClientFeedRoutes::apiElectronFeed(web::Response& w, web::Request& r) const {
  const std::string file(r.Param("file"));
  std::optional<std::vector<std::string>> platforms;
  // The 4 is the length of ".yml": "latest-mac.yml" has 14 characters and leaves "latest-mac". A
  // name without the suffix leaves platforms empty and is refused like an unknown one.
  if (file.ends_with(".yml")) platforms = feeds::ElectronPlatforms(std::string_view(file).substr(0, file.size() - 4));
  std::optional<refusal> refused;
  if (!platforms) refused = refusal{404, "feed not found"};

  using Latest = std::vector<db::Release>;
  const auto found = lookUp<Latest>(w, r, *this, refused, [&](const db::Project& p) -> base::Result<Latest> {
    Latest latest;
    for (const std::string& platform : *platforms) {
      auto one = optionalRelease(store.Releases.GetLatestForPlatform(r.Ctx, p.ID, platform));
      if (!one) return base::Fail(one.error());
      // Two platforms without their own release share the one of the empty platform.
      if (*one && std::ranges::none_of(latest, [&](const auto& kept) { return kept.ID == (*one)->ID; })) {
        latest.push_back(std::move(**one));
      }
    }
    return latest;
  });
  if (!found) return;
  const auto& [project, latest] = *found;
  if (latest.empty()) return writeJSONError(w, 404, "release not found");
  // With newerFirst as the order, the minimum is the newest release. The list must not be empty,
  // which the 404 above ensures. ranges::min returns a copy of the element, and the const
  // reference keeps that copy alive.
  const db::Release& newest = std::ranges::min(latest, newerFirst);
  if (!feeds::ParseSemVer(newest.Version)) return writeJSONError(w, 409, kNotSemVer);
  std::vector<db::Release> shown;
  std::vector<feeds::FeedRelease> files;
  for (const db::Release& s : latest) {
    // One feed carries one version. If the newest release is 1.3.0 for one platform and another
    // platform's latest is still 1.2.0, the second is left out of both the files and the tag.
    if (s.Version != newest.Version) continue;
    shown.push_back(s);
    files.push_back(feedRelease(project, s, config.BaseURL));
    // MacUpdater tells an arm64 file by "arm64" in its URL, and would otherwise
    // give Intel Macs the first file; a fragment never reaches the server.
    if (s.Platform == "darwin-aarch64") files.back().url += "#arm64";
  }
  if (web::AnswerNotModified(w, r, feedETag("electron/" + file, config.BaseURL, project, shown))) return;
  writeDocument(w, 200, "text/yaml; charset=utf-8", feeds::ElectronYaml(files));
}

void ClientFeedRoutes::apiTauriUpdate(web::Response& w, web::Request& r) const {
  const std::optional<std::string> platform = feeds::TauriPlatform(r.Param("target"), r.Param("arch"));
  const std::string current(r.Param("currentVersion"));
  const base::Result<feeds::SemVer> installed = feeds::ParseSemVer(current);
  std::optional<refusal> refused;
  if (!platform) {
    // An unknown platform wins over a bad version when both are wrong.
    refused = refusal{404, "feed not found"};
  } else if (!installed) {
    refused = refusal{400, "invalid current version"};
  }

  using Latest = std::optional<db::Release>;
  const auto found = lookUp<Latest>(w, r, *this, refused, [&](const db::Project& p) {
    return optionalRelease(store.Releases.GetLatestForPlatform(r.Ctx, p.ID, *platform));
  });
  if (!found) return;
  const auto& [project, latest] = *found;
  // Stays empty when the platform has no release, which leads to the 204 below.
  std::optional<feeds::SemVer> offered;
  if (latest) {
    base::Result<feeds::SemVer> parsed = feeds::ParseSemVer(latest->Version);
    if (!parsed) return writeJSONError(w, 409, kNotSemVer);
    offered = std::move(*parsed);
  }
  std::vector<db::Release> shown;
  if (latest) shown.push_back(*latest);
  // The installed version belongs in the tag because it decides between 204 and a document for the
  // same release row.
  const std::string etag = feedETag("tauri/" + *platform + "/" + current, config.BaseURL, project, shown);
  if (web::AnswerNotModified(w, r, etag)) return;
  // Equal and older versions both count as no update: with 1.4.0 installed, an offered 1.4.0 or
  // 1.3.9 gives 204 and 1.5.0 gives the document. The test follows the tag check, so a 204 carries
  // the ETag too. installed holds a value here, since a failed parse was refused in lookUp.
  if (!offered || feeds::CompareSemVer(*offered, *installed) <= 0) return w.WriteHeader(204);
  writeDocument(w, 200, "application/json; charset=utf-8",
                feeds::TauriDynamicJson(feedRelease(project, *latest, config.BaseURL)));
}

void ClientFeedRoutes::apiTauriStatic(web::Response& w, web::Request& r) const {
  using Newest = std::vector<db::Release>;
  const auto found = lookUp<Newest>(w, r, *this, std::nullopt, [&](const db::Project& p) {
    return store.Releases.ListNewestVersionByPlatform(r.Ctx, p.ID);
  });
  if (!found) return;
  const auto& [project, newest] = *found;
  if (newest.empty()) return writeJSONError(w, 404, "release not found");
  // The rows share one version, so checking the first is enough.
  if (!feeds::ParseSemVer(newest.front().Version)) return writeJSONError(w, 409, kNotSemVer);
  if (web::AnswerNotModified(w, r, feedETag("tauri.json", config.BaseURL, project, newest))) return;
  std::vector<feeds::FeedRelease> platforms;
  for (const db::Release& s : newest) platforms.push_back(feedRelease(project, s, config.BaseURL));
  // front() needs at least one element; the 404 for an empty list provides it.
  writeDocument(w, 200, "application/json; charset=utf-8", feeds::TauriStaticJson(platforms.front(), platforms));
}

void ClientFeedRoutes::apiAppcast(web::Response& w, web::Request& r) const {
  // As on the latest-release route: without the parameter every platform; "" asks for files for any platform.
  const auto asked = platformQuery(r);
  std::optional<refusal> refused;
  if (!asked) refused = refusal{400, "invalid platform"};
  // asked has two levels: an empty outer value is an invalid parameter, an empty inner one a
  // missing parameter, and an inner "" the empty platform. This keeps the inner level; the invalid
  // case is already held in refused.
  const std::optional<std::string> platform = asked ? *asked : std::nullopt;
  using Items = std::vector<db::Release>;
  const auto found = lookUp<Items>(w, r, *this, refused, [&](const db::Project& p) {
    // The view points into platform, which outlives the lookup.
    const std::optional<std::string_view> wanted = platform ? std::optional<std::string_view>(*platform) : std::nullopt;
    return store.Releases.ListNewest(r.Ctx, p.ID, wanted, static_cast<std::int64_t>(feeds::kAppcastItems));
  });
  if (!found) return;
  const auto& [project, items] = *found;
  // The "platform:" prefix keeps a platform literally called "any" ("appcast/platform:any") apart
  // from a request without the parameter ("appcast/any").
  const std::string kind = "appcast/" + (platform ? "platform:" + *platform : std::string("any"));
  // An empty list is not an error here: it gets a tag from the project alone and goes on to a
  // channel without items.
  if (web::AnswerNotModified(w, r, feedETag(kind, config.BaseURL, project, items))) return;
  std::vector<feeds::FeedRelease> shown;
  for (const db::Release& s : items) shown.push_back(feedRelease(project, s, config.BaseURL));
  const feeds::AppcastChannel channel{
      .title = project.Name, .link = config.BaseURL, .description = project.Description};
  writeDocument(w, 200, "application/rss+xml; charset=utf-8", feeds::Appcast(channel, shown));
}

}  // namespace tidewell::http
