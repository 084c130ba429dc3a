/*
 * Answers the read requests of the client API: project lists, single projects, releases, stats,
 * signatures and artifact downloads. A handler first settles the key, then finds the project or
 * release through lookups that hide what the key may not see, and only then writes JSON or file
 * bytes; a failing step answers and returns. A download asks the store for the artifact and
 * branches on the kind of content it gets: a local file, a stream or a redirect. All three
 * branches report to the shared download counter, files and streams through a callback that runs
 * when sending ends.
 */
#include "http/api/read_routes.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/codec.h"
#include "db/errors.h"
#include "http/api/errors.h"
#include "http/api/etag.h"
#include "http/api/key_check.h"
#include "http/api/lookups.h"
#include "http/api/payload.h"
#include "http/render/json_response.h"
#include "http/server_error.h"
#include "mime/media_type.h"
#include "web/conditional.h"
#include "web/serve_file.h"

namespace tidewell::http {
namespace {

// Joins several lambdas into one callable by inheriting from each and exposing their call
// operators, so that std::visit picks the lambda by the type of the variant's alternative.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

// A streamed artifact as the web toolkit sends it: each range is one read of
// the store, run by the connection on a pool thread.
class artifactStream final : public web::StreamSource {
 public:
  explicit artifactStream(storage::StreamedFile file) : file_(std::move(file)) {}

  // Chunks go straight from the store to the sink, without being gathered here. The sink's result
  // is handed back to the store's read, whose own result becomes the result of this call.
  base::Result<void> Produce(std::int64_t offset, std::int64_t length, web::StreamSink& sink) override {
    return file_.Read(sink.Ctx(), {offset, length}, [&sink](std::string_view chunk) { return sink.Write(chunk); });
  }

 private:
  storage::StreamedFile file_;
};

// The headers of an answer that carries the artifact's bytes, as the store was asked for them.
void setDownloadHeaders(web::Response& w, const storage::DownloadRequest& asked) {
  // An empty disposition sets no header at all, so the answer then goes out without a suggested
  // file name.
  if (!asked.ContentDisposition.empty()) w.Header().Set("Content-Disposition", asked.ContentDisposition);
  w.Header().Set("Content-Type", asked.ContentType);
  // Keeps a browser from guessing another type than the declared one for the uploaded bytes.
  w.Header().Set("X-Content-Type-Options", "nosniff");
}

// Whether the client sends its headers, the key among them, on to wherever it is redirected.
bool forwardsCredentials(const web::Request& r, const std::vector<std::string>& agents) {
  const std::string_view agent = r.Header.Get("User-Agent");
  // The match is a case-sensitive prefix: "tool/" matches "tool/2.1" but not "Tool/2.1". An empty
  // list matches no client, while an empty prefix in it would match every client.
  return std::ranges::any_of(agents, [&](const std::string& prefix) { return agent.starts_with(prefix); });
}

}  // namespace

void ClientReadRoutes::apiAccessibleProjects(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<std::vector<db::Project>> projects = apiKeys.ListAccessibleProjects(r.Ctx, *key);
  if (!projects) return apiServerError(logger, w, r, "project listing failed", projects.error());
  writeEncodedJSON(w, 200, projectList(*projects));
}

void ClientReadRoutes::apiProject(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<db::Project> project = accessibleProjectBySlug(r, store, apiKeys, *key);
  if (!project) return writeProjectLookupError(w, r, logger, project.error());
  writeEncodedJSON(w, 200, projectDocument(*project));
}

// The project is looked up before the paging parameters are read, so a hidden project answers as
// such even when limit or before is malformed.
void ClientReadRoutes::apiProjectReleases(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<db::Project> project = accessibleProjectBySlug(r, store, apiKeys, *key);
  if (!project) return writeProjectLookupError(w, r, logger, project.error());

  std::int64_t limit = kDefaultReleasePage;
  if (const std::string text = r.QueryValue("limit"); !text.empty()) {
    const std::optional<std::int64_t> asked = base::ParseID(text);
    if (!asked) return writeJSONError(w, 400, "invalid limit");
    // A large limit is lowered, not refused: limit=500 gives pages of 200.
    limit = std::min(*asked, kMaxReleasePage);
  }
  std::optional<std::int64_t> before;
  if (const std::string text = r.QueryValue("before"); !text.empty()) {
    before = base::ParseID(text);
    if (!before) return writeJSONError(w, 400, "invalid before");
    const base::Result<db::Release> start = store.Releases.GetByID(r.Ctx, *before);
    if (!start && !base::Is(start.error(), db::ErrNotFound)) {
      return apiServerError(logger, w, r, "release listing failed", start.error());
    }
    // An unknown id and a release of another project get the same answer, so a key cannot learn
    // from it which release ids exist elsewhere.
    if (!start || start->ProjectID != project->ID) return writeJSONError(w, 400, "invalid before");
  }
  // One more than the page shows whether another page follows.
  base::Result<std::vector<db::Release>> page = store.Releases.ListActivePage(r.Ctx, project->ID, limit + 1, before);
  if (!page) return apiServerError(logger, w, r, "release listing failed", page.error());
  std::optional<std::int64_t> next;
  // With limit 50, 51 rows mean that more follow: the last row is dropped and the id of the 50th
  // becomes next, so the dropped row opens the next page. With 50 rows or fewer next stays empty
  // and is written as null. As limit is at least 1, the shortened page has a last element.
  if (static_cast<std::int64_t>(page->size()) > limit) {
    page->resize(static_cast<std::size_t>(limit));
    next = page->back().ID;
  }
  writeEncodedJSON(w, 200, releasePage(*project, *page, next));
}

void ClientReadRoutes::apiLatestRelease(web::Response& w, web::Request& r) const {
  // Without the parameter, the latest of any platform; "" asks for a file for any platform.
  const auto asked = platformQuery(r);
  // Both results start as errors because the callback below may leave them unassigned. The checks
  // after it go in the order of the lookups, so a release that was never looked up is not mistaken
  // for a missing one.
  base::Result<db::Project> project = base::Fail(db::ErrNotFound);
  base::Result<db::Release> release = base::Fail(db::ErrNotFound);
  // The key and the three lookups wait for the connection once; an invalid
  // platform is answered after the key's checks.
  const db::APIKey* key = keyCheck.authenticateReading(w, r, apikeys::CanDownload, [&](const db::APIKey& found) {
    if (!asked) return;
    project = accessibleProjectBySlug(r, store, apiKeys, found);
    if (!project) return;
    // There are two layers here: *asked tells whether the parameter was given, **asked is its
    // value. Thus "?platform=" looks for the platform "", while no parameter at all looks across
    // platforms.
    release = *asked ? store.Releases.GetLatestForPlatform(r.Ctx, project->ID, **asked)
                     : store.Releases.GetLatestByProjectID(r.Ctx, project->ID);
  });
  if (key == nullptr) return;
  if (!asked) return writeJSONError(w, 400, "invalid platform");
  if (!project) return writeClientResourceError(w, r, logger, &project.error(), "project lookup failed");
  if (!release) {
    if (base::Is(release.error(), db::ErrNotFound)) return writeJSONError(w, 404, "release not found");
    return apiServerError(logger, w, r, "release lookup failed", release.error());
  }
  // The tag is made from both records because the body shows both. A client whose copy is still
  // current is answered here, before any JSON is encoded.
  if (web::AnswerNotModified(w, r, releaseViewETag(*project, *release))) return;
  writeEncodedJSON(w, 200, releaseView(*project, *release));
}

// Leaves the lookup at its default, which hides withdrawn releases: they are not found here, nor
// by the download and signature routes.
void ClientReadRoutes::apiReleaseMetadata(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<accessibleRelease> found = accessibleReleaseByID(r, store, apiKeys, *key);
  if (!found) return writeClientResourceError(w, r, logger, &found.error(), "release lookup failed");
  if (web::AnswerNotModified(w, r, releaseViewETag(found->Project, found->Release))) return;
  writeEncodedJSON(w, 200, releaseView(found->Project, found->Release));
}

void ClientReadRoutes::apiReleaseDownload(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<accessibleRelease> found = accessibleReleaseByID(r, store, apiKeys, *key);
  if (!found) return writeClientResourceError(w, r, logger, &found.error(), "release lookup failed");
  const db::Release& release = found->Release;
  // The same record goes to the store and later into the headers, so a redirecting store and this
  // server describe the artifact alike. The third value keeps clients that would pass their key on
  // from being redirected.
  const storage::DownloadRequest asked{mime::FormatMediaType("attachment", {{"filename", release.Filename}}),
                                       release.ContentType, forwardsCredentials(r, noRedirectAgents), r.Ctx};
  base::Result<storage::ArtifactContent> artifact = releases.Artifact(release.StoragePath, asked);
  if (!artifact) {
    if (base::Is(artifact.error(), db::ErrNotFound)) return writeJSONError(w, 404, "release not found");
    // The cause and the storage path go to the log only; the client gets one of the fixed messages
    // below. A missing artifact is answered above without a log entry.
    logServerError(logger, r, "artifact open failed", artifact.error(),
                   {{"release_id", release.ID}, {"storage_path", release.StoragePath}});
    if (base::Is(artifact.error(), storage::ErrUnavailable)) {
      return writeJSONError(w, 502, "artifact storage unavailable");
    }
    return writeJSONError(w, 500, "artifact download failed");
  }
  // A kind of content that a store may answer with and is not served here fails to compile.
  std::visit(overloaded{
                 [&](storage::LocalFile& local) {
                   // Set before ServeContent builds the answer. The redirect branch leaves these
                   // headers out, as its answer carries no artifact bytes.
                   setDownloadHeaders(w, asked);
                   serveLocalFile(w, r, release, std::move(local));
                 },
                 [&](storage::Redirect& away) { redirectDownload(w, r, release, away); },
                 [&](storage::StreamedFile& remote) {
                   setDownloadHeaders(w, asked);
                   streamFile(w, r, release, std::move(remote));
                 },
             },
             *artifact);
}

void ClientReadRoutes::redirectDownload(web::Response& w, const web::Request& r, const db::Release& release,
                                        const storage::Redirect& away) const {
  w.Header().Set("Location", away.URL);
  w.WriteHeader(302);
  // The bytes go from the bucket, unseen: a request that does not resume counts as one download of no bytes here.
  if (r.Header.Get("Range").empty()) downloads->Add(release.ID, 1, 0);
}

void ClientReadRoutes::serveLocalFile(web::Response& w, web::Request& r, const db::Release& release,
                                      storage::LocalFile artifact) const {
  // From here the descriptor belongs to the answer's file ranges: it is closed
  // with the last of them, or at the end of this scope when none is sent (304, 416).
  auto file = std::make_shared<web::FileHandle>(std::move(artifact.File));
  web::ServeContent(w, r, release.Filename, release.UpdatedAt, file, artifact.Size);
  // Must follow ServeContent, since the count depends on the status and body pieces it left in the
  // response.
  countDownload(w, r, *file, release.ID);
}

void ClientReadRoutes::streamFile(web::Response& w, web::Request& r, const db::Release& release,
                                  storage::StreamedFile artifact) const {
  // Read before the next line moves the artifact into the source.
  const std::int64_t size = artifact.Size;
  auto source = std::make_shared<artifactStream>(std::move(artifact));
  web::ServeContent(w, r, release.Filename, release.UpdatedAt, source, size);
  countDownload(w, r, *source, release.ID);
}

// Decides now whether the answer is a new download, but leaves the byte count to the tally, which
// knows it only when sending ends. HEAD, 304 and 416 answers count nothing.
void ClientReadRoutes::countDownload(const web::Response& w, const web::Request& r, web::SendTally& tally,
                                     std::int64_t releaseID) const {
  if (r.Method == "HEAD" || (w.Status() != 200 && w.Status() != 206)) return;
  // A client resuming a download asks for a later range: its bytes count, the download does not again.
  bool fromStart = w.Status() == 200;
  // For a 206 only the first piece backed by a source decides; pieces without one are skipped. A
  // range from byte 0 adds one download and its bytes, while "bytes=500-" adds its bytes only.
  for (const web::Response::Piece& piece : w.Body()) {
    if (const std::optional<web::PieceSource> source = web::SourceOf(piece)) {
      fromStart = fromStart || source->Offset == 0;
      break;
    }
  }
  // The callback can run after the handler has returned, so it holds copies and its own share of
  // the counter, and no reference to the request or release. A client that leaves early is counted
  // with the bytes sent until then.
  tally.OnClose([counter = downloads, releaseID, fromStart](std::int64_t sent) {
    counter->Add(releaseID, fromStart ? 1 : 0, sent);
  });
}

void ClientReadRoutes::apiProjectStats(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<db::Project> project = accessibleProjectBySlug(r, store, apiKeys, *key);
  if (!project) return writeProjectLookupError(w, r, logger, project.error());
  int days = kDefaultStatsDays;
  if (const std::string text = r.QueryValue("days"); !text.empty()) {
    const std::optional<std::int64_t> asked = base::ParseID(text);
    // Unlike the release limit, a value that is too large is refused: days=366 answers 400. The
    // bound also makes the cast to int below lossless.
    if (!asked || *asked > kMaxStatsDays) return writeJSONError(w, 400, "days must be an integer from 1 to 365");
    days = static_cast<int>(*asked);
  }
  const db::DayWindow window = analytics::LastDays(downloads->Now(), days);
  base::Result<std::vector<db::DailyDownloads>> daily = base::Fail(db::ErrNotFound);
  base::Result<std::vector<db::ReleaseDownloads>> perRelease = base::Fail(db::ErrNotFound);
  // Both queries share one reading visit, the same window and the same choice of active releases,
  // so the daily and per-release figures cover the same downloads.
  auto visited = store.DB->VisitReading(r.Ctx, [&] {
    daily = store.DownloadStats.DailyForProject(r.Ctx, project->ID, window, db::CountedReleases::ActiveOnly);
    if (!daily) return;
    perRelease = store.DownloadStats.ReleasesForProject(r.Ctx, project->ID, window, db::CountedReleases::ActiveOnly);
  });
  // A failed visit replaces whatever daily holds, so its own error is logged instead of the
  // initial one. Checking daily first also matters because perRelease is not queried when daily
  // fails.
  if (!visited) daily = base::Fail(visited.error());
  if (!daily) return apiServerError(logger, w, r, "download stats lookup failed", daily.error());
  if (!perRelease) return apiServerError(logger, w, r, "download stats lookup failed", perRelease.error());
  writeEncodedJSON(w, 200, projectStats(*project, days, window, *daily, *perRelease));
}

void ClientReadRoutes::apiReleaseSignature(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const base::Result<accessibleRelease> found = accessibleReleaseByID(r, store, apiKeys, *key);
  if (!found) return writeClientResourceError(w, r, logger, &found.error(), "release lookup failed");
  const db::Release& release = found->Release;
  // Comes after the access check, so only a key that may see the release learns that it is
  // unsigned.
  if (release.SignatureMinisign.empty()) return writeJSONError(w, 404, "signature not found");
  // The signature is named after the artifact: "app.zip" gives "app.zip.minisig".
  const std::string disposition = mime::FormatMediaType("attachment", {{"filename", release.Filename + ".minisig"}});
  if (!disposition.empty()) w.Header().Set("Content-Disposition", disposition);
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(200);
  w.Write(release.SignatureMinisign);
}

}  // namespace tidewell::http
