// The client API through the real route table: bearer keys, permissions,
// hiding of what a key may not see, the JSON documents and downloads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "analytics/download_counter.h"
#include "apikeys/service.h"
#include "base/crypto.h"
#include "http/openapi.h"
#include "http/router.h"
#include "releases/service.h"
#include "storage/local_store.h"
#include "support/log_capture.h"
#include "support/readers.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_settings.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

namespace fs = std::filesystem;
using testing::BodyOf;

// One background context serves the direct database and service calls of the helpers. It has no
// deadline and nothing cancels it, so a failure there comes from the call itself.
const base::Context ctx = base::Context::Background();
// Compared as the whole list of WWW-Authenticate values, so a second challenge or a changed realm
// fails the 401 tests.
constexpr const char* kChallenge = "Bearer realm=\"tidewell\"";

// An artifact with bytes of every value, so that a range shows its exact slice.
std::string artifactBytes(std::size_t n) {
  // Sized first and then filled by index, so n = 0 gives an empty artifact.
  std::string data(n, '\0');
  // 7 has no factor in common with 256, so the values run through all 256 bytes before they
  // repeat: i = 0 gives 3, i = 1 gives 10, i = 36 gives 255 and i = 37 wraps to 6. Data shorter
  // than 256 bytes holds no value twice; in longer data, slices 256 bytes apart are equal.
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 7 + 3) % 256);
  return data;
}

// Request header lines.
using Fields = std::vector<std::pair<std::string, std::string>>;

std::string errorBody(std::string_view message) { return "{\"error\":\"" + std::string(message) + "\"}\n"; }

// The open descriptors of this process.
std::size_t openFds() {
  // The iterator's own descriptor on the directory is counted as well. Each call adds the same
  // one, so two results can be compared with each other, but a single result is not the exact
  // number.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// gtest builds a new fixture for each test, so database, artifact directory, log, counter and
// router start fresh and row IDs begin at 1, which several tests write into their SQL and expected
// JSON. The helpers project, upload and key prepare state directly through the store and the
// services; Get then sends a request through the router over that same state.
class ClientAPITest : public ::testing::Test {
 protected:
  // artifacts_ takes its root from db_, which is declared earlier and therefore already exists.
  // Build runs in the body, once served_, clock_ and downloads_ have their initial values.
  ClientAPITest() : artifacts_(newArtifacts(db_.Dir() / "artifacts")) { Build({}); }

  static std::shared_ptr<storage::LocalStore> newArtifacts(const fs::path& root) {
    auto s = storage::NewLocal(root.string());
    // The helpers report failure by throwing, because gtest's ASSERT macros return without a value
    // and cannot be used in a constructor or in a function with a result. gtest turns the
    // exception into a failure of the test.
    if (!s) throw std::runtime_error(s.error().Message());
    return std::make_shared<storage::LocalStore>(std::move(*s));
  }

  // The router over the test database with the settings env (DATA_DIR aside).
  void Build(std::map<std::string, std::string> env) {
    // emplace leaves an existing entry alone, so a test that passes its own DATA_DIR keeps it. env
    // is a by-value copy, and the caller's map stays as it was for a later Build.
    env.emplace("DATA_DIR", data_.Path().string());
    auto cfg = testing::LoadSettings(env);
    if (!cfg) throw std::runtime_error(cfg.error().Message());
    auto renderer = NewRenderer(cfg->TemplatesDir);
    if (!renderer) throw std::runtime_error(renderer.error().Message());
    // Replaces the whole router with one made from the current served_ and settings, so a test
    // that changes either must call Build again before its next Get. The database, the log and
    // downloads_ are the same objects as before, and counts gathered earlier remain.
    router_ = NewRouter(log_.Logger(), *renderer, db_.Store(), auth::NewService(*cfg, &log_.Logger(), db_.Store()),
                        apikeys::NewService(db_.Store()), releases::NewService(db_.Store(), served_), *cfg,
                        *encodeOpenAPIDocument(), downloads_);
  }

  web::Response Get(std::string_view target, std::optional<std::string> key, const Fields& headers = {},
                    std::string_view method = "GET") {
    // The request is built in memory and passed straight to the router, without a socket. What the
    // client would do with the body is left to the test.
    web::Request r = testing::MakeRequest(method, target);
    // Every request comes from the same address, so all requests of one test draw on one rate
    // limit allowance. A test that sends more than 60 in quick succession can get 429 instead of
    // the answer it expects.
    r.RemoteAddr = "192.0.2.10:5000";
    for (const auto& [name, value] : headers) r.Header.Add(name, value);
    // Set replaces, so a given key wins over an Authorization line in headers. Tests of odd header
    // forms pass no key and put the raw line into headers.
    if (key) r.Header.Set("Authorization", "Bearer " + *key);
    web::Response w;
    router_(w, r);
    return w;
  }

  // Changes rows behind the services' backs, to reach states such as an expired key or a fixed
  // time stamp. The SQL is put together as text, so values must be plain literals without a single
  // quote. The result is meaningful only after an INSERT.
  std::int64_t exec(const std::string& sql) const {
    auto done = db_.DB().ExecContext(ctx, sql);
    if (!done) throw std::runtime_error(done.error().Message());
    return done->LastInsertId;
  }

  // The query must give one row with one integer column, which is read into n.
  std::int64_t count(const std::string& sql) const {
    std::int64_t n = -1;
    auto ok = db_.DB().QueryRowContext(ctx, sql).Scan(n);
    if (!ok) throw std::runtime_error(ok.error().Message());
    return n;
  }

  // IDs follow the order of the calls, starting at 1; the expected documents rely on that.
  db::Project project(std::string name, std::string slug, std::string description = "") const {
    auto p = db_.Store().Projects.Create(ctx, {std::move(name), std::move(slug), std::move(description)});
    if (!p) throw std::runtime_error(p.error().Message());
    return *p;
  }

  // Makes its own service over artifacts_ rather than served_, so the bytes land in the local
  // store even while the router answers downloads from another one. The declared type is the same
  // for all files, which is why the tests expect application/zip whatever the file name.
  db::Release upload(const db::Project& p, std::string version, std::string filename, std::string data,
                     std::string platform = "") const {
    releases::UploadParams params;
    params.ProjectID = p.ID;
    params.Platform = std::move(platform);
    params.Version = std::move(version);
    params.OriginalFilename = std::move(filename);
    params.DeclaredType = "application/zip";
    params.Reader = std::make_unique<testing::StringReader>(std::move(data));
    auto done = releases::NewService(db_.Store(), artifacts_).Upload(ctx, std::move(params));
    if (!done) throw std::runtime_error(done.error().Message());
    return done->Release;
  }

  // The two values are complements: Download gives that right alone, AllButDownload gives upload,
  // delete and project management. A refusal of the second kind of key can therefore only come
  // from the missing download right.
  enum class Grant { Download, AllButDownload };

  // A new active key; its raw value.
  std::string key(const char* scope, std::vector<std::int64_t> projectIDs = {}, Grant grant = Grant::Download) const {
    // projectIDs matters for the allow and deny list scopes; keys for all projects leave it empty.
    apikeys::CreateParams params;
    params.Name = "client";
    params.ScopeMode = {scope};
    params.ProjectIDs = std::move(projectIDs);
    const bool download = grant == Grant::Download;
    params.CanDownload = download;
    params.CanUpload = params.CanDelete = params.CanManageProjects = !download;
    auto created = apikeys::NewService(db_.Store()).Create(ctx, params, {});
    if (!created) throw std::runtime_error(created.error().Message());
    // The raw key is taken from the creation result, since the tests need it to form the bearer
    // header.
    return created->RawKey;
  }
  // The plain case: a key that sees all projects and may download.
  std::string downloadKey() const { return key(db::ScopeMode::AllProjects); }

  // Declaration order matters from here on. Members are built from top to bottom and destroyed
  // from bottom to top, so router_ goes first, and downloads_ goes before the clock it was given.
  testing::TempDir data_;
  testing::TestDatabase db_;
  testing::LogCapture log_;
  // Uploads write here, and the router reads here too until a test points served_ at another
  // store.
  std::shared_ptr<storage::LocalStore> artifacts_;
  // The store that downloads are answered from.
  std::shared_ptr<const storage::ArtifactStore> served_ = artifacts_;
  // Midnight UTC on 10 March 2025, standing still until a test calls Advance. The dates in the
  // statistics documents are derived from it.
  base::FixedClock clock_{base::Time(std::chrono::sys_days(std::chrono::year(2025) / 3 / 10))};
  // Shared with the router, so that a test can look at the pending counts and flush them itself.
  std::shared_ptr<analytics::DownloadCounter> downloads_ = std::make_shared<analytics::DownloadCounter>(clock_);
  web::Handler router_;
};

TEST_F(ClientAPITest, BearerHeaderForms) {
  // The three keys get the IDs 1, 2 and 3 in this order, which the two updates below use to pick
  // the inactive and the expired one.
  const std::string raw = downloadKey();
  const std::string inactive = downloadKey();
  const std::string expired = downloadKey();
  exec("UPDATE api_keys SET is_active = 0 WHERE id = 2");
  exec("UPDATE api_keys SET expires_at = '2001-01-01T00:00:00Z' WHERE id = 3");
  // status is compared for the refused rows only. For an accepted header the expected status
  // depends on the target.
  struct Case {
    std::optional<std::string> header;
    int status;
    const char* error;  // nullptr for a 200
  };
  // The first group shows that the scheme's case and surrounding white space do not matter. A
  // header that is not the scheme followed by exactly one token counts as missing. A well formed
  // key that is unknown, inactive or expired gets one common answer, so a caller cannot tell these
  // three apart.
  const Case cases[] = {
      {"Bearer " + raw, 200, nullptr},
      {"bearer " + raw, 200, nullptr},
      {"BEARER " + raw, 200, nullptr},
      {" \tBearer   " + raw + "  ", 200, nullptr},
      // Unicode white space separates too.
      {"Bearer\u00A0" + raw + "\u2028", 200, nullptr},
      {std::nullopt, 401, "missing bearer api key"},
      {"", 401, "missing bearer api key"},
      {"Bearer", 401, "missing bearer api key"},
      {"Basic " + raw, 401, "missing bearer api key"},
      {"Bearer " + raw + " extra", 401, "missing bearer api key"},
      {raw, 401, "missing bearer api key"},
      {"Bearer tw_never_issued", 401, "invalid api key"},
      {"Bearer " + inactive, 401, "invalid api key"},
      {"Bearer " + expired, 401, "invalid api key"},
  };
  project("Acme", "acme");
  // The latest release checks its key itself, with its lookups.
  for (const char* target : {"/api/v1/projects", "/api/v1/projects/acme/releases/latest"}) {
    // 14 rows for two targets make 28 requests, within the 60 that one address may send at once.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(target) + " " + c.header.value_or("(no header)"));
      Fields headers;
      // An absent header and an empty one are separate rows, so the header is added only when the
      // optional holds a value, even an empty one.
      if (c.header) headers.emplace_back("Authorization", *c.header);
      const web::Response w = Get(target, std::nullopt, headers);
      if (c.error == nullptr) {
        // acme has no release yet: its 404 shows that the key got through.
        EXPECT_EQ(w.Status(), std::string_view(target).ends_with("latest") ? 404 : 200);
        EXPECT_FALSE(w.Header().Has("WWW-Authenticate"));
      } else {
        EXPECT_EQ(w.Status(), c.status);
        EXPECT_EQ(BodyOf(w), errorBody(c.error));
        EXPECT_EQ(w.Header().Values("WWW-Authenticate"), std::vector<std::string_view>{kChallenge});
      }
      // Holds for accepted and refused requests alike: errors are JSON documents too.
      EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
    }
  }
}

// Most rows are wrong in two ways at once, and the answer shows which check comes first: the key
// (401), then the download right (403), then the form of the platform (400), and last the project
// lookup (404).
TEST_F(ClientAPITest, LatestReleaseChecksTheKeyBeforeItsOwnQuestions) {
  const db::Project p = project("Acme", "acme");
  (void)upload(p, "1.0", "a.zip", artifactBytes(64));
  const std::string raw = downloadKey();
  // This key authenticates but may not download, which separates the 403 step from the 401 step.
  const std::string uploader = key(db::ScopeMode::AllProjects, {}, Grant::AllButDownload);
  struct Case {
    const char* label;
    std::optional<std::string> key;
    std::string target;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no key, bad platform", std::nullopt, "/api/v1/projects/acme/releases/latest?platform=Linux", 401,
       "missing bearer api key"},
      {"unknown key, bad platform", "tdwl_never_issued", "/api/v1/projects/acme/releases/latest?platform=Linux", 401,
       "invalid api key"},
      {"no download right, bad platform", uploader, "/api/v1/projects/acme/releases/latest?platform=Linux", 403,
       "api key permission denied"},
      {"no download right, unknown project", uploader, "/api/v1/projects/nope/releases/latest", 403,
       "api key permission denied"},
      {"bad platform, unknown project", raw, "/api/v1/projects/nope/releases/latest?platform=Linux", 400,
       "invalid platform"},
      {"unknown project", raw, "/api/v1/projects/nope/releases/latest", 404, "resource not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the stamps of earlier rows, so the count below reflects this request alone.
    exec("UPDATE api_keys SET last_used_at = NULL");
    const web::Response w = Get(c.target, c.key);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(BodyOf(w), errorBody(c.error));
    // A key that authenticates is stamped, whatever the answer.
    const bool authenticated = c.status != 401;
    // Two keys exist, so a count of 1 also shows that the key which was not sent stayed unstamped.
    EXPECT_EQ(count("SELECT count(*) FROM api_keys WHERE last_used_at IS NOT NULL"), authenticated ? 1 : 0);
  }
}

TEST_F(ClientAPITest, KeyWithoutDownloadPermissionIsRefusedEverywhereWithoutChallenge) {
  const db::Project p = project("Acme", "acme");
  // A real, active release stands behind each target, so a 403 cannot be confused with a lookup
  // that finds nothing.
  const db::Release rel = upload(p, "1.0", "a.zip", artifactBytes(64));
  const std::string uploader = key(db::ScopeMode::AllProjects, {}, Grant::AllButDownload);
  const std::string id = std::to_string(rel.ID);
  for (const std::string& target :
       std::vector<std::string>{"/api/v1/projects", "/api/v1/projects/acme/releases/latest", "/api/v1/releases/" + id,
                                "/api/v1/releases/" + id + "/download"}) {
    SCOPED_TRACE(target);
    const web::Response w = Get(target, uploader);
    EXPECT_EQ(w.Status(), 403);
    EXPECT_EQ(BodyOf(w), errorBody("api key permission denied"));
    // The key itself was accepted, and a challenge would ask the client to authenticate again;
    // that belongs to the 401 answers.
    EXPECT_FALSE(w.Header().Has("WWW-Authenticate"));
    // The protected group's headers are set before any check.
    EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
    // The answer depends on the key, so caches must keep the Authorization header apart.
    EXPECT_EQ(w.Header().Get("Vary"), "Authorization");
  }
}

TEST_F(ClientAPITest, WrongMethodIsAnsweredBeforeTheKeyCheck) {
  // Sent without a key: a 401 here would mean that authentication runs before the method is
  // matched. The body is empty, unlike the JSON errors of the handlers.
  const web::Response w = Get("/api/v1/projects", std::nullopt, {}, "DELETE");
  EXPECT_EQ(w.Status(), 405);
  EXPECT_EQ(w.Header().Values("Allow"), std::vector<std::string_view>{"GET"});
  EXPECT_FALSE(w.Header().Has("WWW-Authenticate"));
  EXPECT_EQ(BodyOf(w), "");
}

TEST_F(ClientAPITest, KeyServiceFailuresAreNotChallenges) {
  // The key must be made before the table is renamed, since creating it writes to that table.
  const std::string raw = downloadKey();
  // A broken key table makes the lookup itself fail.
  exec("ALTER TABLE api_keys RENAME TO api_keys_gone");
  for (const char* target : {"/api/v1/projects", "/api/v1/projects/acme/releases/latest"}) {
    SCOPED_TRACE(target);
    const web::Response w = Get(target, raw);
    // A failed lookup says nothing about the key. With a 401, a client holding a good key would be
    // told to replace it.
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(BodyOf(w), errorBody("api key lookup failed"));
    EXPECT_FALSE(w.Header().Has("WWW-Authenticate"));
  }
  exec("ALTER TABLE api_keys_gone RENAME TO api_keys");
}

TEST_F(ClientAPITest, ProjectListFollowsScopeAndName) {
  // Created first and so ID 1, yet listed second: the order is by name, not by ID. The description
  // carries & and angle brackets to show how the document escapes them.
  const db::Project zeta = project("zeta", "zeta", "last & <least>");
  const db::Project alpha = project("Alpha", "alpha");
  const db::Project archived = project("Beta", "beta");
  // An archived project drops out of the list even for a key whose scope is all projects.
  ASSERT_TRUE(db_.Store().Projects.SetActive(ctx, archived.ID, false));

  web::Response w = Get("/api/v1/projects", downloadKey());
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(
      BodyOf(w),
      R"({"projects":[)"
      R"({"id":2,"name":"Alpha","slug":"alpha","description":"","latest_release_url":"/api/v1/projects/alpha/releases/latest"},)"
      R"({"id":1,"name":"zeta","slug":"zeta","description":"last \u0026 \u003cleast\u003e",)"
      R"("latest_release_url":"/api/v1/projects/zeta/releases/latest"}]})"
      "\n");

  // An allow list without entries allows nothing. The answer is still 200 with an empty array, not
  // an error and not null.
  const std::string noRules = key(db::ScopeMode::ProjectAllowList);
  w = Get("/api/v1/projects", noRules);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(BodyOf(w), "{\"projects\":[]}\n");
}

TEST_F(ClientAPITest, LatestReleaseIsTheNewestActiveUpload) {
  const db::Project p = project("Acme", "acme");
  upload(p, "1.0", "acme.zip", artifactBytes(10));
  // Uploaded last, so this one is the latest until it is deactivated.
  const db::Release second = upload(p, "2.0", "acme.zip", artifactBytes(20));
  const std::string raw = downloadKey();

  web::Response w = Get("/api/v1/projects/acme/releases/latest", raw);
  ASSERT_EQ(w.Status(), 200) << BodyOf(w);
  EXPECT_NE(BodyOf(w).find("\"version\":\"2.0\""), std::string::npos) << BodyOf(w);

  // Deactivating the newest release makes the one before it the latest again.
  exec("UPDATE releases SET is_active = 0 WHERE id = " + std::to_string(second.ID));
  w = Get("/api/v1/projects/acme/releases/latest", raw);
  EXPECT_NE(BodyOf(w).find("\"version\":\"1.0\""), std::string::npos) << BodyOf(w);

  // Without an active release the visible project answers "release not found". A project the key
  // may not see answers "resource not found" instead, as the next test shows.
  exec("UPDATE releases SET is_active = 0");
  w = Get("/api/v1/projects/acme/releases/latest", raw);
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(BodyOf(w), errorBody("release not found"));
}

TEST_F(ClientAPITest, HiddenProjectsLookLikeMissingOnes) {
  const db::Project visible = project("Acme", "acme");
  const db::Project other = project("Other", "other");
  const db::Project archived = project("Old", "old");
  // Every project gets a release, so none of the 404s below can come from a project that is merely
  // empty.
  for (const db::Project& p : {visible, other, archived}) upload(p, "1.0", "x.zip", artifactBytes(10));
  ASSERT_TRUE(db_.Store().Projects.SetActive(ctx, archived.ID, false));
  // The archived project is on the allow list on purpose: its 404 then comes from being archived
  // and not from the scope.
  const std::string scoped = key(db::ScopeMode::ProjectAllowList, {visible.ID, archived.ID});

  // The control: the same key does reach a project that is active and in scope.
  EXPECT_EQ(Get("/api/v1/projects/acme/releases/latest", scoped).Status(), 200);
  // Archived, out of scope, nonexistent, and a slug that decodes to a single space. All four must
  // give the same status and body, so that the answer does not reveal which projects exist.
  for (const char* slug : {"old", "other", "missing", "%20"}) {
    SCOPED_TRACE(slug);
    const web::Response w = Get(std::string("/api/v1/projects/") + slug + "/releases/latest", scoped);
    EXPECT_EQ(w.Status(), 404);
    EXPECT_EQ(BodyOf(w), errorBody("resource not found"));
  }
}

TEST_F(ClientAPITest, ReleaseLookupsByID) {
  const db::Project visible = project("Acme", "acme");
  const db::Project other = project("Other", "other");
  const db::Project archived = project("Old", "old");
  const db::Release shown = upload(visible, "1.0", "x.zip", artifactBytes(10));
  const db::Release inactive = upload(visible, "0.9", "x.zip", artifactBytes(10));
  const db::Release outOfScope = upload(other, "1.0", "x.zip", artifactBytes(10));
  const db::Release inArchived = upload(archived, "1.0", "x.zip", artifactBytes(10));
  // The project of this release stays visible, so its 404 depends on the release's own flag.
  exec("UPDATE releases SET is_active = 0 WHERE id = " + std::to_string(inactive.ID));
  ASSERT_TRUE(db_.Store().Projects.SetActive(ctx, archived.ID, false));
  // Only other is denied. The archived project is not on the list, so the 404 for its release
  // comes from the project's state.
  const std::string scoped = key(db::ScopeMode::ProjectDenyList, {other.ID});
  struct Case {
    std::string id;
    int status;
    const char* error;
  };
  // An ID must be a positive 64-bit integer: abc does not parse, 0 and -4 are out of range, and
  // the 20 digit value exceeds 9223372036854775807. These give 400. A usable ID that is hidden or
  // unknown gives 404, and 999 shows that the hidden ones look like a missing one.
  const Case cases[] = {
      {std::to_string(shown.ID), 200, nullptr},
      {"abc", 400, "invalid release id"},
      {"0", 400, "invalid release id"},
      {"-4", 400, "invalid release id"},
      {"99999999999999999999", 400, "invalid release id"},
      {std::to_string(inactive.ID), 404, "resource not found"},
      {std::to_string(outOfScope.ID), 404, "resource not found"},
      {std::to_string(inArchived.ID), 404, "resource not found"},
      {"999", 404, "resource not found"},
  };
  for (const Case& c : cases) {
    // The view and the download apply the same checks, so each row runs against both.
    for (const char* suffix : {"", "/download"}) {
      SCOPED_TRACE(c.id + suffix);
      const web::Response w = Get("/api/v1/releases/" + c.id + suffix, scoped);
      EXPECT_EQ(w.Status(), c.status);
      // A successful body differs between the two routes, so only the error bodies are compared
      // here.
      if (c.error != nullptr) {
        EXPECT_EQ(BodyOf(w), errorBody(c.error));
      }
    }
  }
}

TEST_F(ClientAPITest, ReleaseViewDocument) {
  const db::Project p = project("Acme App", "acme", "Desktop <client>");
  const std::string data = artifactBytes(300);
  // The name is sent with capitals and spaces; the document below expects the stored form
  // my-app-1.2.zip.
  const db::Release rel = upload(p, "1.2.0", "My App 1.2.zip", data);
  // Sets the columns that upload leaves empty and replaces the real creation time with a fixed
  // one, so the whole document can be compared as text.
  exec("UPDATE releases SET build = 'b7', release_notes = 'Fixes & more', created_at = '2025-03-01T09:30:00Z'");
  // Compared byte for byte, so the order of the fields counts as well as their values. The digests
  // are computed here from the same bytes instead of being read back from the database.
  const std::string expected =
      R"({"project":{"id":1,"name":"Acme App","slug":"acme","description":"Desktop \u003cclient\u003e",)"
      R"("latest_release_url":"/api/v1/projects/acme/releases/latest"},)"
      R"("release":{"id":1,"version":"1.2.0","build":"b7","filename":"my-app-1.2.zip",)"
      R"("checksum_sha256":")" +
      base::Sha256Hex(data) +
      R"(","size_bytes":300,"content_type":"application/zip","release_notes":"Fixes \u0026 more",)"
      R"("created_at":"2025-03-01T09:30:00Z","metadata_url":"/api/v1/releases/1",)"
      R"("download_url":"/api/v1/releases/1/download","platform":"","checksum_sha512":")" +
      [&] {
        // The digest object takes its data in pieces and gives the hex text at the end, hence the
        // small lambda inside the concatenation.
        base::Sha512 digest;
        digest.Update(data);
        return digest.FinishHex();
      }() +
      R"("}})"
      "\n";
  const std::string raw = downloadKey();
  // Both routes must give the identical document, whether the release is found by ID or as the
  // project's latest.
  for (const char* target : {"/api/v1/releases/1", "/api/v1/projects/acme/releases/latest"}) {
    SCOPED_TRACE(target);
    const web::Response w = Get(target, raw);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(BodyOf(w), expected);
  }
  // The literal IDs and URLs in the expected text hold only while this upload is the first row.
  EXPECT_EQ(rel.ID, 1);
}

TEST_F(ClientAPITest, LatestReleaseOfAPlatformOrForAnyPlatform) {
  const db::Project p = project("Acme", "acme");
  const db::Release any = upload(p, "1.0", "app.zip", "any");
  const db::Release linux = upload(p, "1.0", "app.tar.gz", "linux", "linux-x86_64");
  // Uploaded last but with the lowest version, so the first row below shows that "latest" goes by
  // time and not by version number.
  const db::Release mac = upload(p, "0.9", "app.dmg", "mac", "darwin-aarch64");
  // Builds the day from the ID: releases 1, 2 and 3 get 1, 2 and 3 January. The single leading
  // zero works only for IDs below 10.
  exec("UPDATE releases SET created_at = '2025-01-0' || id || 'T00:00:00Z'");
  const std::string raw = downloadKey();
  // No parameter means any platform, while an empty one asks for the release without a platform.
  // An unserved platform falls back to that same release, and of repeated parameters the first
  // counts. Capitals, a slash and a name of 65 characters are refused with 400.
  const struct {
    std::string query;
    int status;
    std::int64_t release;  // when 200
  } cases[] = {
      {"", 200, mac.ID},  // the newest of any platform, as without platforms
      {"?platform=linux-x86_64", 200, linux.ID},
      {"?platform=darwin-aarch64", 200, mac.ID},
      {"?platform=windows-x86_64", 200, any.ID},  // none of its own
      {"?platform=", 200, any.ID},
      {"?platform=linux-x86_64&platform=darwin-aarch64", 200, linux.ID},
      {"?platform=Linux", 400, 0},
      {"?platform=linux%2Fx86", 400, 0},
      {"?platform=" + std::string(65, 'p'), 400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const web::Response w = Get("/api/v1/projects/acme/releases/latest" + c.query, raw);
    EXPECT_EQ(w.Status(), c.status);
    if (c.status == 400) {
      EXPECT_EQ(BodyOf(w), errorBody("invalid platform"));
    } else {
      // The comma after the ID keeps release 1 from matching 10 or 12.
      EXPECT_NE(BodyOf(w).find(R"("release":{"id":)" + std::to_string(c.release) + ","), std::string::npos)
          << BodyOf(w);
    }
  }
  // With the release for any platform gone, a Windows request has nothing to fall back on. The
  // Linux and macOS releases are still active, but they must not be offered instead.
  exec("UPDATE releases SET is_active = 0 WHERE id = " + std::to_string(any.ID));
  EXPECT_EQ(Get("/api/v1/projects/acme/releases/latest?platform=windows-x86_64", raw).Status(), 404);
}

TEST_F(ClientAPITest, ReleaseDocumentsAnswerAMatchingIfNoneMatchWithNotModified) {
  const db::Project p = project("Acme", "acme");
  const db::Release rel = upload(p, "1.0", "app.zip", "bytes");
  // Stamps in the past, so that each change below moves one.
  exec("UPDATE releases SET updated_at = '2025-01-01T00:00:00Z'");
  exec("UPDATE projects SET updated_at = '2025-01-01T00:00:00Z'");
  const std::string raw = downloadKey();
  // The same release by two routes; the tags seen on both are compared through first.
  const std::string targets[] = {"/api/v1/projects/acme/releases/latest", "/api/v1/releases/" + std::to_string(rel.ID)};

  std::string first;
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const web::Response full = Get(target, raw);
    ASSERT_EQ(full.Status(), 200);
    const std::string etag(full.Header().Get("Etag"));
    // A strong tag: 32 lower case hex digits in quotes, without a W/ prefix.
    EXPECT_TRUE(std::regex_match(etag, std::regex(R"("[0-9a-f]{32}")"))) << etag;
    if (first.empty()) first = etag;
    EXPECT_EQ(etag, first);  // one document, one tag, by whichever route

    // The forms a client may send: the tag itself, its weak form, a list that contains it, and the
    // star that matches any document.
    for (const std::string& condition : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
      SCOPED_TRACE(condition);
      const web::Response w = Get(target, raw, {{"If-None-Match", condition}});
      EXPECT_EQ(w.Status(), 304);
      EXPECT_EQ(BodyOf(w), "");
      EXPECT_EQ(w.Header().Get("Etag"), etag);
      EXPECT_EQ(w.Header().Get("Cache-Control"), full.Header().Get("Cache-Control"));
      // Get gives an empty text for an absent header: a 304 has no body whose type could be named.
      EXPECT_EQ(w.Header().Get("Content-Type"), "");
    }
    // A tag that does not match must give the full document, not an empty answer.
    EXPECT_EQ(Get(target, raw, {{"If-None-Match", "\"other\""}}).Status(), 200);
    // The key is checked before the tag.
    EXPECT_EQ(Get(target, std::nullopt, {{"If-None-Match", etag}}).Status(), 401);
  }
  // A position of 0 means that the value begins with no-store.
  EXPECT_EQ(Get(targets[0], raw).Header().Get("Cache-Control").find("no-store"), 0u);

  // What the document is made of changes: the release, its project, or which release is the latest.
  const std::vector<std::function<void()>> changes = {
      [&] { exec("UPDATE releases SET release_notes = 'new'"); },
      [&] { exec("UPDATE projects SET name = 'Acme 2'"); },
      [&] { upload(p, "1.1", "app.zip", "newer"); },
  };
  // previous moves along with each change, so every tag must differ from the one just before it
  // and not merely from the first. The third change uploads a newer release, which gives the same
  // URL another document.
  std::string previous = first;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    changes[i]();
    const web::Response w = Get(targets[0], raw, {{"If-None-Match", previous}});
    EXPECT_EQ(w.Status(), 200);
    EXPECT_NE(w.Header().Get("Etag"), previous);
    previous = std::string(w.Header().Get("Etag"));
  }
}

TEST_F(ClientAPITest, DownloadServesTheArtifactFromItsFile) {
  const db::Project p = project("Acme", "acme");
  // A round size makes the lengths and range totals below easy to read.
  const std::string data = artifactBytes(1000);
  const db::Release rel = upload(p, "1.0", "my-app-1.0.zip", data);
  // Last-Modified is the release's, not the file's.
  exec("UPDATE releases SET updated_at = '2025-03-01T09:30:00Z'");
  const std::string raw = downloadKey();
  const std::string target = "/api/v1/releases/" + std::to_string(rel.ID) + "/download";

  web::Response w = Get(target, raw);
  ASSERT_EQ(w.Status(), 200) << BodyOf(w);
  EXPECT_EQ(w.Header().Get("Content-Disposition"), "attachment; filename=my-app-1.0.zip");
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/zip");
  // Comparing the whole list shows that the header is set once and not repeated by another layer.
  EXPECT_EQ(w.Header().Values("X-Content-Type-Options"), std::vector<std::string_view>{"nosniff"});
  EXPECT_EQ(w.Header().Get("Last-Modified"), "Sat, 01 Mar 2025 09:30:00 GMT");
  EXPECT_EQ(w.Header().Get("Content-Length"), "1000");
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
  // The body must refer to ranges of the open file instead of holding a copy of the artifact in
  // memory.
  EXPECT_TRUE(testing::BodyAllFileRanges(w));
  EXPECT_EQ(BodyOf(w), data);

  // Both ends of a byte range are inclusive, so 0-99 is 100 bytes, and the total after the slash
  // is the size of the whole artifact.
  w = Get(target, raw, {{"Range", "bytes=0-99"}});
  EXPECT_EQ(w.Status(), 206);
  EXPECT_EQ(w.Header().Get("Content-Range"), "bytes 0-99/1000");
  EXPECT_EQ(BodyOf(w), data.substr(0, 100));

  // HTTP dates have whole seconds. A client holding exactly this time is up to date and gets 304;
  // one second earlier it gets the file again.
  w = Get(target, raw, {{"If-Modified-Since", "Sat, 01 Mar 2025 09:30:00 GMT"}});
  EXPECT_EQ(w.Status(), 304);
  EXPECT_EQ(BodyOf(w), "");
  w = Get(target, raw, {{"If-Modified-Since", "Sat, 01 Mar 2025 09:29:59 GMT"}});
  EXPECT_EQ(w.Status(), 200);

  // The range starts beyond the 1000 bytes, so nothing can be served. The header still tells the
  // client the real size.
  w = Get(target, raw, {{"Range", "bytes=5000-"}});
  EXPECT_EQ(w.Status(), 416);
  EXPECT_EQ(w.Header().Get("Content-Range"), "bytes */1000");
}

TEST_F(ClientAPITest, DownloadClosesTheFileOnEveryAnswer) {
  const db::Project p = project("Acme", "acme");
  const db::Release rel = upload(p, "1.0", "a.zip", artifactBytes(1000));
  const std::string raw = downloadKey();
  const std::string target = "/api/v1/releases/" + std::to_string(rel.ID) + "/download";
  // One row for each way the handler can finish: the whole file, one range, several ranges, a
  // range that cannot be served, and not modified. In the last two the body does not carry the
  // file, so the descriptor has to be closed without sending it.
  const Fields cases[] = {
      {},
      {{"Range", "bytes=0-99"}},
      {{"Range", "bytes=0-9,20-29"}},
      {{"Range", "bytes=5000-"}},
      {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}},
  };
  Get(target, raw);  // the first request opens the database's lazily prepared statements
  const std::size_t before = openFds();
  for (const Fields& headers : cases) {
    SCOPED_TRACE(headers.empty() ? "plain" : headers[0].second);
    {
      // The inner block matters: the response may hold the file open through its body, so it must
      // be destroyed before the descriptors are counted again.
      const web::Response w = Get(target, raw, headers);
      EXPECT_LT(w.Status(), 500);
    }
    EXPECT_EQ(openFds(), before);
  }
}

TEST_F(ClientAPITest, ContentDispositionOfStoredNames) {
  const db::Project p = project("Acme", "acme");
  const db::Release rel = upload(p, "1.0", "a.zip", artifactBytes(10));
  const std::string raw = downloadKey();
  const std::string target = "/api/v1/releases/" + std::to_string(rel.ID) + "/download";
  struct Case {
    const char* filename;
    const char* disposition;  // "" for none
  };
  // A name of plain token characters stays bare, spaces and parentheses need quotes, and a name
  // outside ASCII uses the extended form with percent-encoded UTF-8, where ü becomes %C3%BC.
  const Case cases[] = {
      {"my-app-1.0.zip", "attachment; filename=my-app-1.0.zip"},
      {"my app (1).zip", "attachment; filename=\"my app (1).zip\""},
      {"überblick-1.0.zip", "attachment; filename*=utf-8''%C3%BCberblick-1.0.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    // Written straight into the row because an upload normalizes names, and capitals or spaces
    // would not survive it.
    exec(std::string("UPDATE releases SET filename = '") + c.filename + "'");
    const web::Response w = Get(target, raw);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Header().Get("Content-Disposition"), c.disposition);
  }
}

// A store kept elsewhere, as downloads see it: a redirect, or out of reach.
class remoteStore final : public storage::ArtifactStore {
 public:
  // With a URL the store answers with a redirect to it; with nullopt it acts as a store that
  // cannot be reached.
  explicit remoteStore(std::optional<std::string> url) : url_(std::move(url)) {}
  base::Result<storage::ArtifactContent> OpenForDownload(std::string_view /*storagePath*/,
                                                         const storage::DownloadRequest& asked) const override {
    // Recorded before either outcome. The method is const, which is why the field is mutable.
    lastNoRedirect = asked.NoRedirect;
    // The detail wraps ErrUnavailable, so the handler can recognize the kind of failure while the
    // text goes to the log.
    if (!url_) return base::Fail(base::Detail(storage::ErrUnavailable, "s3 head object: connection refused"));
    // Repeats the asked disposition and type in the URL as plain text, so a test can read from
    // Location what the handler passed on.
    return storage::Redirect{*url_ + "?disposition=" + asked.ContentDisposition + "&type=" + asked.ContentType};
  }
  // The remaining operations fail instead of pretending to work, so a download that came to depend
  // on one of them would get an error.
  base::Result<storage::TempFile> CreateTemp(std::string_view) const override { return unused(); }
  base::Result<storage::TempFile> AdoptTemp(std::string_view, std::string_view) const override { return unused(); }
  base::Result<void> CommitTemp(std::string_view, std::string_view) const override { return unused(); }
  base::Result<void> Remove(std::string_view) const override { return unused(); }
  base::Result<void> RemoveTemp(std::string_view) const override { return unused(); }
  base::Result<std::vector<std::string>> ListArtifacts() const override { return unused(); }
  base::Result<std::optional<storage::MovedAside>> MoveAside(std::string_view, std::string_view) const override {
    return unused();
  }
  base::Result<bool> SetAsideForDelete(std::string_view, std::string_view) const override { return unused(); }
  base::Result<std::vector<storage::SetAside>> ListSetAside() const override { return unused(); }
  base::Result<bool> RestoreSetAside(const storage::SetAside&) const override { return unused(); }
  base::Result<void> RemoveSetAside(const storage::SetAside&) const override { return unused(); }

 private:
  // Returns the bare error half of a result, which converts to each of the differing result types
  // above.
  static std::unexpected<base::Error> unused() { return base::Fail("not used by downloads"); }
  std::optional<std::string> url_;

 public:
  // Whether the last download asked for the bytes instead of a redirect.
  mutable std::optional<bool> lastNoRedirect;
};

TEST_F(ClientAPITest, DownloadsFromAStoreKeptElsewhere) {
  const db::Project p = project("Acme", "acme");
  const db::Release rel = upload(p, "1.0", "a.zip", artifactBytes(10));
  const std::string raw = downloadKey();
  const std::string target = "/api/v1/releases/" + std::to_string(rel.ID) + "/download";

  // The release was uploaded to the local store, so its row exists; from here on only the answer
  // to downloads comes from the substitute.
  served_ = std::make_shared<remoteStore>("https://bucket.example/acme/1.0/a.zip");
  Build({});
  web::Response w = Get(target, raw);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"),
            "https://bucket.example/acme/1.0/a.zip?disposition=attachment; filename=a.zip&type=application/zip");
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
  // The disposition belongs to the answer that carries the bytes, so it travels in the redirect's
  // URL and not as a header here.
  EXPECT_FALSE(w.Header().Has("Content-Disposition"));
  EXPECT_EQ(BodyOf(w), "");
  // Only a download from the start counts, once, without bytes: those go from the bucket.
  (void)Get(target, raw, {{"Range", "bytes=5-"}});
  // Two requests were made, but the one starting at byte 5 is a continuation and adds no download.
  const std::vector<db::DownloadCount> counted = downloads_->Pending();
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].ReleaseID, rel.ID);
  EXPECT_EQ(counted[0].Downloads, 1);
  EXPECT_EQ(counted[0].Bytes, 0);

  // Clients that send their key on to a redirect target are never redirected.
  const auto remote = std::make_shared<remoteStore>("https://bucket.example/a.zip");
  // Held under its own type as well, since served_ gives no access to lastNoRedirect.
  served_ = remote;
  // Only the settings describe a bucket; the store behind the router is still the substitute, and
  // no connection is made by it.
  std::map<std::string, std::string> bucket = {{"ARTIFACT_STORE", "s3"},
                                               {"S3_ENDPOINT", "https://bucket.example"},
                                               {"S3_BUCKET", "artifacts"},
                                               {"S3_ACCESS_KEY_ID", "AKID"},
                                               {"S3_SECRET_ACCESS_KEY", "secret"}};
  Build(bucket);
  // The first two agents must receive the bytes through the server. The last row shows that the
  // comparison respects case: Wget matches and wget does not.
  const struct {
    std::string agent;
    bool noRedirect;
  } agents[] = {
      {"aria2/1.36.0", true}, {"Wget/1.21.3", true}, {"curl/7.88.1", false}, {"", false}, {"wget/1.21.3", false},
  };
  for (const auto& c : agents) {
    SCOPED_TRACE(c.agent);
    // Emptied before each request, so a value left by the previous agent cannot pass for this
    // one's. An empty optional equals neither true nor false.
    remote->lastNoRedirect.reset();
    (void)Get(target, raw, c.agent.empty() ? Fields{} : Fields{{"User-Agent", c.agent}});
    EXPECT_EQ(remote->lastNoRedirect, c.noRedirect);
  }
  // The value none switches the exception off, so even aria2 gets a redirect. Settings are read in
  // Build, hence the new router.
  bucket["S3_PROXY_USER_AGENTS"] = "none";
  Build(bucket);
  (void)Get(target, raw, {{"User-Agent", "aria2/1.36.0"}});
  EXPECT_EQ(remote->lastNoRedirect, false);

  // Without a URL each open fails as unavailable, which becomes 502: the fault lies behind this
  // server and not in the request.
  served_ = std::make_shared<remoteStore>(std::nullopt);
  Build({});
  w = Get(target, raw);
  EXPECT_EQ(w.Status(), 502);
  EXPECT_EQ(BodyOf(w), errorBody("artifact storage unavailable"));
  // The cause is written to the log only; the client's body above has just the general message.
  EXPECT_NE(log_.Text().find("artifact storage unavailable: s3 head object: connection refused"), std::string::npos)
      << log_.Text();
}

TEST_F(ClientAPITest, ArtifactThatCannotBeOpened) {
  const db::Project p = project("Acme", "acme");
  const db::Release rel = upload(p, "1.0", "a.zip", artifactBytes(10));
  const std::string raw = downloadKey();
  const std::string target = "/api/v1/releases/" + std::to_string(rel.ID) + "/download";

  // Removes the file but leaves its row active, so the lookup succeeds and only opening the file
  // fails.
  fs::remove(db_.Dir() / "artifacts" / rel.StoragePath);
  web::Response w = Get(target, raw);
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(BodyOf(w), errorBody("release not found"));
  // A missing file is answered like a missing release and does not produce the error line that
  // other open failures do.
  EXPECT_EQ(log_.Text().find("artifact open failed"), std::string::npos);

  // A path that leaves the artifact root is refused rather than opened.
  exec("UPDATE releases SET storage_path = '../escape.zip'");
  w = Get(target, raw);
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(BodyOf(w), errorBody("artifact download failed"));
  // The download headers must not remain on an answer whose body is a JSON error.
  EXPECT_FALSE(w.Header().Has("Content-Disposition"));
  const std::string log = log_.Text();
  // The request ID varies and is matched loosely, and the dots of the path are escaped. The
  // pattern ends after the error's prefix, because the rest of the text may differ.
  EXPECT_TRUE(std::regex_search(log, std::regex("level=ERROR msg=\"artifact open failed\" request_id=\\S+ method=GET "
                                                "path=" +
                                                target + " release_id=" + std::to_string(rel.ID) +
                                                " storage_path=\\.\\./escape\\.zip error=\"open artifact: ")))
      << log;
}

TEST_F(ClientAPITest, SixtyFirstRequestIsRateLimitedBeforeTheKeyIsRead) {
  const std::string raw = downloadKey();
  // Requests without a key spend tokens too.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(Get("/api/v1/projects", std::nullopt).Status(), 401) << i;
  // The key is valid, so without the limit this would be 200. The 429 shows that the limit applies
  // before the key can help.
  const web::Response w = Get("/api/v1/projects", raw);
  EXPECT_EQ(w.Status(), 429);
  EXPECT_EQ(w.Header().Get("Retry-After"), "1");
  EXPECT_EQ(BodyOf(w), errorBody("rate limit exceeded"));
  // The public index is outside the limit.
  EXPECT_EQ(Get("/api/v1", std::nullopt).Status(), 200);
}

// What the connection would send of w's file ranges: all of them, or the first
// max bytes when the client goes away.
void send(const web::Response& w, std::int64_t max = -1) {
  // Walks the pieces in order, as a connection would write them. Pieces that are not file ranges,
  // such as the text between the parts of a multipart answer, are passed over and not counted.
  for (const web::Response::Piece& piece : w.Body()) {
    if (const auto* range = std::get_if<web::FileRange>(&piece)) {
      // A negative max means no limit. Otherwise n is at most what is left: with max = 300 and a
      // range of 1000 bytes, 300 are sent.
      const std::int64_t n = max < 0 ? range->Length : std::min(max, range->Length);
      // Stands in for the connection's report of bytes written, from which the download counter
      // gets its byte totals.
      range->File->AddSent(n);
      // n never exceeds max, so max stops at 0 and cannot turn negative, which would mean "no
      // limit" for the ranges that follow.
      if (max >= 0) max -= n;
    }
  }
}

TEST_F(ClientAPITest, DownloadsFromTheFirstByteCountAndTheStatsRouteReadsThemAfterAFlush) {
  const db::Project p = project("Desk", "desk");
  const db::Release rel = upload(p, "1.0", "desk.zip", artifactBytes(1000));
  const std::string raw = downloadKey();
  const std::string target = "/api/v1/releases/" + std::to_string(rel.ID) + "/download";
  // Separates downloads from bytes. A request that starts at byte 0 counts as a download even if
  // it is aborted; the range from 100 adds its 900 bytes but no download; the 405, 304 and 416
  // answers add neither.
  const struct {
    const char* what;
    std::string method;
    Fields headers;
    int status;
    std::int64_t abortAfter;  // -1: the client reads everything
  } script[] = {
      {"whole file", "GET", {}, 200, -1},
      {"whole file again", "GET", {}, 200, -1},
      {"aborted after 300 bytes", "GET", {}, 200, 300},
      {"range from 0", "GET", {{"Range", "bytes=0-99"}}, 206, -1},
      {"range from 100", "GET", {{"Range", "bytes=100-"}}, 206, -1},
      {"head (not routed)", "HEAD", {}, 405, -1},
      {"not modified", "GET", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}, 304, -1},
      {"unsatisfiable range", "GET", {{"Range", "bytes=5000-"}}, 416, -1},
  };
  for (const auto& step : script) {
    SCOPED_TRACE(step.what);
    const web::Response w = Get(target, raw, step.headers, step.method);
    ASSERT_EQ(w.Status(), step.status);
    // Must happen while the response is alive, since it reports through the file that the body
    // holds.
    send(w, step.abortAfter);
  }
  // Nothing is written on the download path.
  auto before = Get("/api/v1/projects/desk/stats", raw);
  // The counts are still pending in memory, and the route reads only what has been stored.
  EXPECT_NE(BodyOf(before).find(R"("total":{"downloads":0,"bytes":0})"), std::string::npos) << BodyOf(before);

  // The whole batch is added within one transaction, so it is stored completely or not at all.
  const auto write = [&](const std::vector<db::DownloadCount>& batch) {
    return db_.Store().WithTx(ctx, [&](db::TxStore& tx) { return tx.DownloadStats.Add(ctx, batch); });
  };
  ASSERT_TRUE(downloads_->Flush(write));
  // 200, 200, aborted 200 and the 206 from 0 count; bytes: 1000 + 1000 + 300 + 100 + 900.
  const web::Response w = Get("/api/v1/projects/desk/stats?days=2", raw);
  ASSERT_EQ(w.Status(), 200) << BodyOf(w);
  // The window includes today, so two days on 10 March begin on the 9th. A day without downloads
  // appears with zeros instead of being left out.
  EXPECT_EQ(BodyOf(w), R"({"project":"desk","days":2,"from":"2025-03-09","to":"2025-03-10",)"
                       R"("total":{"downloads":4,"bytes":3300},"daily":[{"date":"2025-03-09","downloads":0,"bytes":0},)"
                       R"({"date":"2025-03-10","downloads":4,"bytes":3300}],"releases":[{"id":)" +
                           std::to_string(rel.ID) +
                           R"(,"version":"1.0","build":"","downloads":4,"bytes":3300}]})"
                           "\n");
  // The next day starts from zero; the window moves with it.
  clock_.Advance(std::chrono::hours(24));
  // A window of one day begins and ends on the new date, so yesterday's 4 downloads fall outside
  // it although they remain stored.
  const std::string next = BodyOf(Get("/api/v1/projects/desk/stats?days=1", raw));
  EXPECT_NE(next.find(R"("from":"2025-03-11","to":"2025-03-11","total":{"downloads":0,"bytes":0})"), std::string::npos)
      << next;
}

TEST_F(ClientAPITest, StatsRouteChecksDaysAndHidesWhatTheKeyMayNotSee) {
  project("Desk", "desk");
  const db::Project other = project("Other", "other");
  // desk exists but is not on this key's list; below it must be answered exactly like a project
  // that does not exist.
  const std::string raw = key(db::ScopeMode::ProjectAllowList, {other.ID});
  // 1 and 365 are the inclusive ends of the accepted range, and 0 and 366 lie just outside. Text
  // and negative numbers get the same message.
  const struct {
    std::string target;
    int status;
    std::string body;  // "" for any 200
  } cases[] = {
      {"/api/v1/projects/other/stats", 200, ""},
      {"/api/v1/projects/other/stats?days=365", 200, ""},
      {"/api/v1/projects/other/stats?days=1", 200, ""},
      {"/api/v1/projects/other/stats?days=0", 400, errorBody("days must be an integer from 1 to 365")},
      {"/api/v1/projects/other/stats?days=366", 400, errorBody("days must be an integer from 1 to 365")},
      {"/api/v1/projects/other/stats?days=abc", 400, errorBody("days must be an integer from 1 to 365")},
      {"/api/v1/projects/other/stats?days=-3", 400, errorBody("days must be an integer from 1 to 365")},
      {"/api/v1/projects/desk/stats", 404, errorBody("project not found")},
      {"/api/v1/projects/missing/stats", 404, errorBody("project not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const web::Response w = Get(c.target, raw);
    EXPECT_EQ(w.Status(), c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(BodyOf(w), c.body);
    }
  }
  // Without the parameter the window is 30 days including today: 20 days from 9 to 28 February and
  // 10 in March.
  const std::string body = BodyOf(Get("/api/v1/projects/other/stats", raw));
  EXPECT_NE(body.find(R"("days":30,"from":"2025-02-09","to":"2025-03-10")"), std::string::npos) << body;
  EXPECT_EQ(Get("/api/v1/projects/other/stats", std::nullopt).Status(), 401);
}

}  // namespace
}  // namespace tidewell::http
