// The update feeds through the real route table: which releases each feed
// shows, its statuses, tags and 304s, and signatures that the updaters' own
// tools (minisign, openssl, xmllint) accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apikeys/service.h"
#include "base/crypto.h"
#include "base/text.h"
#include "http/openapi.h"
#include "http/router.h"
#include "releases/service.h"
#include "signing/digest.h"
#include "signing/ed25519.h"
#include "signing/key.h"
#include "signing/minisign.h"
#include "storage/local_store.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/readers.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_settings.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

namespace fs = std::filesystem;
using testing::BodyOf;

// The tests' own store and SQL calls run under this context, which has no deadline and is not
// cancelled.
const base::Context ctx = base::Context::Background();
// The base has a path of its own, /tw, so the expected addresses also show that the feeds keep it
// in front of /api.
constexpr std::string_view kBase = "https://updates.example.com/tw";

// The message goes in unescaped, so it must hold no quote or backslash. The final newline is part
// of the body compared.
std::string errorBody(std::string_view message) { return "{\"error\":\"" + std::string(message) + "\"}\n"; }

// Opens in binary mode so that the bytes on disk are exactly those given; the signature checks
// depend on it. A failed ASSERT leaves this helper but not the test that called it, though the
// failure is still recorded.
void writeFile(const fs::path& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
}

// Spells out the download address by hand instead of asking the router for it, so a change to the
// path of the links in a feed fails the tests.
std::string url(std::int64_t id) { return std::string(kBase) + "/api/v1/releases/" + std::to_string(id) + "/download"; }

// Gives each test a new database, artifact directory and router. Tests fill the database through
// the services or plain SQL and then send requests with Get, which calls the router directly, with
// no socket. Setup helpers throw when they fail, which ends the test, because they return values
// and ASSERT needs a void function.
class FeedRoutesTest : public ::testing::Test {
 protected:
  // artifacts_ is made from db_.Dir(), which works because db_ is declared, and so constructed,
  // before it.
  FeedRoutesTest() : artifacts_(newArtifacts(db_.Dir() / "artifacts")) {
    // A trailing slash on the base URL must not double the one of the path.
    auto cfg = testing::LoadSettings({{"DATA_DIR", data_.Path().string()}, {"APP_BASE_URL", std::string(kBase) + "/"}});
    if (!cfg) throw std::runtime_error(cfg.error().Message());
    auto renderer = NewRenderer(cfg->TemplatesDir);
    if (!renderer) throw std::runtime_error(renderer.error().Message());
    // The router gets the same store and artifact storage that upload() writes through a service
    // of its own, so a new release or key shows in the next Get.
    router_ = NewRouter(log_.Logger(), *renderer, db_.Store(), auth::NewService(*cfg, &log_.Logger(), db_.Store()),
                        apikeys::NewService(db_.Store()), releases::NewService(db_.Store(), artifacts_), *cfg,
                        *encodeOpenAPIDocument(), std::make_shared<analytics::DownloadCounter>(clock_));
  }

  static std::shared_ptr<storage::LocalStore> newArtifacts(const fs::path& root) {
    auto s = storage::NewLocal(root.string());
    if (!s) throw std::runtime_error(s.error().Message());
    return std::make_shared<storage::LocalStore>(std::move(*s));
  }

  // Without a key no Authorization header is sent at all, which is a different case from a key
  // that is unknown. ifNoneMatch is sent as it stands, so the caller supplies the quotes of the
  // tags.
  web::Response Get(std::string_view target, std::optional<std::string> key,
                    std::optional<std::string> ifNoneMatch = std::nullopt) {
    web::Request r = testing::MakeRequest("GET", target);
    // No connection stands behind the request, so the peer address is written by hand, from a
    // range reserved for documentation.
    r.RemoteAddr = "192.0.2.10:5000";
    if (key) r.Header.Set("Authorization", "Bearer " + *key);
    if (ifNoneMatch) r.Header.Set("If-None-Match", *ifNoneMatch);
    web::Response w;
    router_(w, r);
    return w;
  }

  template <typename... A>
  void exec(const std::string& sql, const A&... args) const {
    // The arguments are bound to the question marks in order, so a value may contain quotes
    // without any escaping.
    auto done = db_.DB().ExecContext(ctx, sql, args...);
    if (!done) throw std::runtime_error(done.error().Message());
  }

  db::Project project(std::string name, std::string slug, std::string description = "") const {
    auto p = db_.Store().Projects.Create(ctx, {std::move(name), std::move(slug), std::move(description)});
    if (!p) throw std::runtime_error(p.error().Message());
    return *p;
  }

  // Releases are ordered by upload time: each one gets its own second.
  db::Release upload(const db::Project& p, std::string version, std::string platform, std::string data = "bytes",
                     std::string build = "") {
    // The upload runs through the real service, so the stored file and its row come about as they
    // would for a client; only the times are changed afterwards.
    releases::UploadParams params;
    params.Build = std::move(build);
    params.ProjectID = p.ID;
    params.Platform = std::move(platform);
    params.Version = std::move(version);
    params.OriginalFilename = "app.bin";
    params.DeclaredType = "application/octet-stream";
    params.Reader = std::make_unique<testing::StringReader>(std::move(data));
    auto done = releases::NewService(db_.Store(), artifacts_).Upload(ctx, std::move(params));
    if (!done) throw std::runtime_error(done.error().Message());
    ++uploads_;
    char when[32];
    // The counter fills the minutes: a test's first upload is dated 09:01:00, its second 09:02:00.
    // The dates expected in the feeds follow from this order, so adding an upload before another
    // shifts them. Minutes end at 59, so a test can make at most 59 uploads; the largest one here
    // makes 26.
    std::snprintf(when, sizeof when, "2025-03-01T09:%02d:00Z", uploads_);
    // The release returned below was read before this update and still has its old times. The
    // tests use its ID, file name and version, which the update leaves alone.
    exec("UPDATE releases SET created_at = ?, updated_at = ? WHERE id = ?", std::string(when), std::string(when),
         done->Release.ID);
    return done->Release;
  }

  std::string key(const char* scope = db::ScopeMode::AllProjects, std::vector<std::int64_t> projectIDs = {},
                  bool download = true) const {
    apikeys::CreateParams params;
    params.Name = "updater";
    params.ScopeMode = {scope};
    params.ProjectIDs = std::move(projectIDs);
    // The key gets exactly one of the two permissions, so download = false gives a working key
    // that may upload but not read feeds.
    params.CanDownload = download;
    params.CanUpload = !download;
    auto created = apikeys::NewService(db_.Store()).Create(ctx, params, {});
    if (!created) throw std::runtime_error(created.error().Message());
    return created->RawKey;
  }

  // Members are destroyed in reverse order, so the router goes before the clock, artifacts, log
  // and database it was built from. Keep router_ below them, and db_ above artifacts_.
  testing::TempDir data_;
  testing::TestDatabase db_;
  testing::LogCapture log_;
  std::shared_ptr<storage::LocalStore> artifacts_;
  base::SystemClock clock_;
  web::Handler router_;
  // Counts the uploads that succeeded in this test and supplies the minute of their times.
  int uploads_ = 0;
};

TEST_F(FeedRoutesTest, ElectronFilesPickTheirPlatforms) {
  const db::Project p = project("Acme", "acme");
  const db::Release any = upload(p, "1.0.0", "");
  const db::Release win = upload(p, "1.1.0", "windows-x86_64");
  const db::Release macArm = upload(p, "1.2.0", "darwin-aarch64");
  // Uploaded later than the arm64 file of 1.2.0 but of a lower version, so latest-mac.yml must
  // leave it out. The test compares the whole list of files, so an extra entry fails it.
  const db::Release macIntelOld = upload(p, "1.1.0", "darwin-x86_64");
  const db::Release linuxArm = upload(p, "1.3.0", "linux-aarch64");
  const db::Release macIntel = upload(p, "1.2.0", "darwin-x86_64");
  const std::string raw = key();
  struct Case {
    const char* file;
    std::vector<std::string> urls;  // the files listed, in order
  };
  // The release for any platform is a fallback: latest.yml has a windows file and does not list
  // 1.0.0, while latest-linux.yml finds nothing for x86_64 and does. The aarch64 file of 1.3.0 is
  // newer but does not stand in for x86_64.
  const Case cases[] = {
      {"latest.yml", {url(win.ID)}},
      // Both architectures' files of the newest version, the preferred one
      // first; electron-updater tells the arm64 one by its URL.
      {"latest-mac.yml", {url(macArm.ID) + "#arm64", url(macIntel.ID)}},
      // No linux-x86_64 file: the one for any platform.
      {"latest-linux.yml", {url(any.ID)}},
      {"latest-linux-arm64.yml", {url(linuxArm.ID)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const web::Response w = Get(std::string("/api/v1/projects/acme/feeds/electron/") + c.file, raw);
    ASSERT_EQ(w.Status(), 200) << BodyOf(w);
    EXPECT_EQ(w.Header().Get("Content-Type"), "text/yaml; charset=utf-8");
    EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
    std::string urls;
    for (const std::string& u : c.urls) urls += "  - url: \"" + u + "\"\n";
    std::string listed;
    const std::string body(BodyOf(w));
    // Collects each url line of the body with its newline, in document order. Comparing the joined
    // text checks the number, order and fragments of the files at once, without parsing YAML.
    for (std::size_t at = body.find("  - url:"); at != std::string::npos; at = body.find("  - url:", at + 1)) {
      listed += body.substr(at, body.find('\n', at) - at + 1);
    }
    EXPECT_EQ(listed, urls);
  }
  (void)macIntelOld;

  // The whole document of one file.
  exec("UPDATE releases SET release_notes = 'Fixes: \"quotes\"' WHERE id = ?", win.ID);
  const web::Response w = Get("/api/v1/projects/acme/feeds/electron/latest.yml", raw);
  // The values follow from the setup: size 5 is the default content "bytes", and 09:02 is the
  // minute of the second upload. The quotes in the notes must come out with backslashes, or they
  // would end the YAML string early.
  EXPECT_EQ(BodyOf(w), "version: \"1.1.0\"\nfiles:\n  - url: \"" + url(win.ID) + "\"\n    sha512: \"" +
                           base::Base64Encode(signing::DigestOf(signing::DigestKind::Sha512, "bytes")) +
                           "\"\n    size: 5\nreleaseDate: \"2025-03-01T09:02:00.000Z\"\n"
                           "releaseName: \"Acme 1.1.0\"\nreleaseNotes: \"Fixes: \\\"quotes\\\"\"\n");
}

// Checks which refusal wins when several could apply: first the key, then the project, then the
// feed's own parameters and releases.
TEST_F(FeedRoutesTest, FeedErrors) {
  const db::Project p = project("Acme", "acme");
  project("Empty", "empty");
  const db::Project hidden = project("Hidden", "hidden");
  // The hidden and the archived project both get a linux release, so their 404 below cannot come
  // from having nothing to show.
  upload(hidden, "1.0.0", "linux-x86_64");
  const db::Project archived = project("Old", "old");
  upload(archived, "1.0.0", "linux-x86_64");
  ASSERT_TRUE(db_.Store().Projects.SetActive(ctx, archived.ID, false));
  upload(p, "1.0.0", "linux-x86_64");
  // The upload accepts a version that is not semantic; the feeds that have to show or compare it
  // answer 409.
  upload(p, "nightly-2025", "windows-x86_64");
  // A deny list leaves the key valid for the other projects, so one key serves both the acme cases
  // and the hidden project.
  const std::string raw = key(db::ScopeMode::ProjectDenyList, {hidden.ID});
  struct Case {
    std::string target;
    int status;
    const char* error;
  };
  const std::string acme = "/api/v1/projects/acme/feeds/";
  // acme has a linux and a windows release and none for any platform. So latest-mac.yml is a known
  // file without a release, "release not found", while latest-win.yml is no file of this feed,
  // "feed not found". In the Tauri paths "macos" and "x64" are refused because the names used are
  // "darwin" and "x86_64", and "1.0" because it lacks the third number.
  const Case cases[] = {
      {acme + "electron/latest-win.yml", 404, "feed not found"},
      {acme + "electron/latest", 404, "feed not found"},
      {acme + "electron/latest.json", 404, "feed not found"},
      {acme + "electron/latest.yml", 409, "release version is not a semantic version"},
      {acme + "electron/latest-mac.yml", 404, "release not found"},
      {acme + "tauri/macos/x86_64/1.0.0", 404, "feed not found"},
      {acme + "tauri/linux/x64/1.0.0", 404, "feed not found"},
      {acme + "tauri/linux/x86_64/1.0", 400, "invalid current version"},
      {acme + "tauri/linux/x86_64/latest", 400, "invalid current version"},
      {acme + "tauri/windows/x86_64/1.0.0", 409, "release version is not a semantic version"},
      // The windows file is the one uploaded last: its version names tauri.json.
      {acme + "tauri.json", 409, "release version is not a semantic version"},
      {"/api/v1/projects/empty/feeds/tauri.json", 404, "release not found"},
      {"/api/v1/projects/empty/feeds/electron/latest-linux.yml", 404, "release not found"},
      {acme + "appcast.xml?platform=Linux", 400, "invalid platform"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const web::Response w = Get(c.target, raw);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(BodyOf(w), errorBody(c.error));
    EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
    // An error carries no tag, so a client cannot store it and later have it confirmed with a 304.
    EXPECT_FALSE(w.Header().Has("Etag"));
  }
  // Hidden, archived and missing projects, for every feed kind.
  for (const char* slug : {"hidden", "old", "missing"}) {
    // A hidden or archived project gets the same status and body as a missing one, so the answer
    // does not tell a client that the project exists.
    for (const char* feed : {"electron/latest-linux.yml", "tauri/linux/x86_64/0.1.0", "tauri.json", "appcast.xml"}) {
      SCOPED_TRACE(std::string(slug) + " " + feed);
      const web::Response w = Get(std::string("/api/v1/projects/") + slug + "/feeds/" + feed, raw);
      EXPECT_EQ(w.Status(), 404);
      EXPECT_EQ(BodyOf(w), errorBody("project not found"));
    }
  }
  // Without the download permission, with an unknown key or without one: the
  // key is answered before the feed's own questions and its project.
  const std::string uploader = key(db::ScopeMode::AllProjects, {}, false);
  for (const std::string& target :
       {acme + "electron/latest.yml", acme + "tauri/linux/x86_64/0.1.0", acme + "tauri.json", acme + "appcast.xml",
        acme + "electron/latest-win.yml", acme + "tauri/linux/x86_64/latest", acme + "appcast.xml?platform=Linux",
        std::string("/api/v1/projects/missing/feeds/tauri.json")}) {
    SCOPED_TRACE(target);
    // The last four targets answered 404 or 400 to a key with the right permission. Here they must
    // give 403 or 401, which shows that the key is checked first.
    web::Response w = Get(target, uploader);
    EXPECT_EQ(w.Status(), 403);
    EXPECT_EQ(BodyOf(w), errorBody("api key permission denied"));
    w = Get(target, "tdwl_never_issued");
    EXPECT_EQ(w.Status(), 401);
    EXPECT_EQ(BodyOf(w), errorBody("invalid api key"));
    w = Get(target, std::nullopt);
    EXPECT_EQ(w.Status(), 401);
    EXPECT_EQ(BodyOf(w), errorBody("missing bearer api key"));
    // Refusals are marked no-store like the feeds themselves, so a cache does not keep a 401 for a
    // client that later sends a good key.
    EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
  }
}

// The feed compares the client's version with the newest release by semantic version order and
// answers 204 when there is nothing newer.
TEST_F(FeedRoutesTest, TauriDynamicAnswersOnlyNewerVersions) {
  const db::Project p = project("Acme", "acme");
  upload(p, "0.9.0", "");
  const db::Release linux = upload(p, "1.2.0-beta.2", "linux-x86_64");
  const std::string raw = key();
  struct Case {
    const char* path;  // target/arch/current
    int status;
  };
  // The linux release is 1.2.0-beta.2. It is above 1.1.9 and beta.1, equal to itself even with
  // build metadata +b7, and below 1.2.0, since a pre-release comes before its release. A leading v
  // in the client's version is accepted.
  const Case cases[] = {
      {"linux/x86_64/1.1.9", 200},
      {"linux/x86_64/v1.2.0-beta.1", 200},
      {"linux/x86_64/1.2.0-beta.2", 204},
      {"linux/x86_64/1.2.0-beta.2+b7", 204},
      {"linux/x86_64/1.2.0", 204},
      {"linux/x86_64/2.0.0", 204},
      // No file of its own: the one for any platform.
      {"darwin/aarch64/0.8.0", 200},
      {"darwin/aarch64/0.9.0", 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const web::Response w = Get(std::string("/api/v1/projects/acme/feeds/tauri/") + c.path, raw);
    EXPECT_EQ(w.Status(), c.status) << BodyOf(w);
    // The 204 has a tag too, so a client that is up to date can poll with If-None-Match.
    EXPECT_TRUE(w.Header().Has("Etag"));
    if (c.status == 204) {
      EXPECT_EQ(BodyOf(w), "");
    }
  }
  exec("UPDATE releases SET release_notes = 'Beta' WHERE id = ?", linux.ID);
  const web::Response w = Get("/api/v1/projects/acme/feeds/tauri/linux/x86_64/1.0.0", raw);
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
  // The linux file was the second upload, hence 09:02. The release has no signature, and the
  // answer then has no signature field instead of an empty one.
  EXPECT_EQ(BodyOf(w), R"({"version":"1.2.0-beta.2","url":")" + url(linux.ID) +
                           R"(","notes":"Beta","pub_date":"2025-03-01T09:02:00Z"})");

  // No release at all is no update either.
  project("Empty", "empty");
  // The electron files and tauri.json answer 404 for the same empty project; here a client asks
  // whether there is an update, and the answer is simply no.
  EXPECT_EQ(Get("/api/v1/projects/empty/feeds/tauri/linux/x86_64/1.0.0", raw).Status(), 204);
}

TEST_F(FeedRoutesTest, TauriStaticShowsEachPlatformOfTheNewestVersion) {
  const db::Project p = project("Acme", "acme");
  upload(p, "1.0.0", "linux-x86_64");
  const db::Release mac = upload(p, "1.1.0", "darwin-aarch64");
  upload(p, "1.1.0", "");  // for any platform: not a platform of the file
  // Windows keeps an active file, but of 1.0.0, so it must be missing from the 1.1.0 document
  // instead of appearing with an older download.
  upload(p, "1.0.0", "windows-x86_64");
  upload(p, "1.1.0", "linux-x86_64", "first build", "1");
  upload(p, "1.2.0", "windows-x86_64");
  // With 1.2.0 inactive the newest version falls back to 1.1.0. If inactive releases counted, the
  // document would show 1.2.0 with windows alone.
  exec("UPDATE releases SET is_active = 0 WHERE version = '1.2.0'");
  // A later build of the version replaces the platform's earlier one.
  const db::Release linux = upload(p, "1.1.0", "linux-x86_64", "second build", "2");
  exec("UPDATE releases SET release_notes = 'New' WHERE id = ?", linux.ID);
  const web::Response w = Get("/api/v1/projects/acme/feeds/tauri.json", key());
  ASSERT_EQ(w.Status(), 200) << BodyOf(w);
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
  // The second linux build was the seventh upload, hence 09:07; the notes and date come from it
  // and not from the mac file of the same version.
  EXPECT_EQ(BodyOf(w), R"({"version":"1.1.0","notes":"New","pub_date":"2025-03-01T09:07:00Z","platforms":{)"
                       R"("linux-x86_64":{"url":")" +
                           url(linux.ID) + R"("},"darwin-aarch64":{"url":")" + url(mac.ID) + R"("}}})");
}

TEST_F(FeedRoutesTest, AppcastListsThePlatformAndAnyNewestFirst) {
  const db::Project p = project("Acme", "acme", "Desktop app");
  const db::Release any = upload(p, "1.0.0", "");
  const db::Release mac = upload(p, "1.1.0", "darwin-aarch64");
  const db::Release win = upload(p, "1.2.0", "windows-x86_64");
  const db::Release withdrawn = upload(p, "1.3.0", "darwin-aarch64");
  exec("UPDATE releases SET is_active = 0 WHERE id = ?", withdrawn.ID);
  const std::string raw = key();
  // Returns which of the four releases the appcast links to. The result follows the order of the
  // list in the loop, not that of the document, so it proves presence only; the order of items is
  // checked further down.
  const auto ids = [&](std::string_view target) {
    const web::Response w = Get(target, raw);
    EXPECT_EQ(w.Status(), 200) << BodyOf(w);
    EXPECT_EQ(w.Header().Get("Content-Type"), "application/rss+xml; charset=utf-8");
    std::vector<std::int64_t> found;
    for (std::int64_t id : {win.ID, mac.ID, any.ID, withdrawn.ID}) {
      // The closing quote makes sure that the address is the whole attribute value, with nothing
      // after it.
      if (BodyOf(w).find(url(id) + "\"") != std::string::npos) found.push_back(id);
    }
    return found;
  };
  EXPECT_EQ(ids("/api/v1/projects/acme/feeds/appcast.xml"), (std::vector<std::int64_t>{win.ID, mac.ID, any.ID}));
  // An empty value asks for files for any platform, as on the latest-release route.
  EXPECT_EQ(ids("/api/v1/projects/acme/feeds/appcast.xml?platform="), (std::vector<std::int64_t>{any.ID}));
  EXPECT_EQ(ids("/api/v1/projects/acme/feeds/appcast.xml?platform=darwin-aarch64"),
            (std::vector<std::int64_t>{mac.ID, any.ID}));
  EXPECT_EQ(ids("/api/v1/projects/acme/feeds/appcast.xml?platform=linux-x86_64"), (std::vector<std::int64_t>{any.ID}));

  // Newest first, at most 20 items.
  for (int i = 0; i < 22; ++i) upload(p, "2.0." + std::to_string(i), "");
  // With the three active releases from before there are now 25, and the 20 newest run from 2.0.21
  // down to 2.0.2.
  const std::string body = BodyOf(Get("/api/v1/projects/acme/feeds/appcast.xml", raw));
  std::size_t items = 0;
  for (std::size_t at = body.find("<item>"); at != std::string::npos; at = body.find("<item>", at + 1)) ++items;
  EXPECT_EQ(items, 20u);
  EXPECT_LT(body.find("<sparkle:shortVersionString>2.0.21<"), body.find("<sparkle:shortVersionString>2.0.20<"));
  // 2.0.1 is the first one cut off. The "<" ends the version in the search text; without it 2.0.10
  // to 2.0.19 would match.
  EXPECT_EQ(body.find("<sparkle:shortVersionString>2.0.1<"), std::string::npos);

  // A project without releases: a channel without items.
  project("Empty", "empty", "Nothing yet");
  const web::Response w = Get("/api/v1/projects/empty/feeds/appcast.xml", raw);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(BodyOf(w),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
            "  <channel>\n    <title>Empty</title>\n    <link>https://updates.example.com/tw/</link>\n"
            "    <description>Nothing yet</description>\n  </channel>\n</rss>\n");
}

// Fetches each feed once for its tag and again with that tag, then changes rows to see which tags
// move.
TEST_F(FeedRoutesTest, EveryFeedAnswersAMatchingTagWith304) {
  const db::Project p = project("Acme", "acme");
  const db::Release linux = upload(p, "1.0.0", "linux-x86_64");
  upload(p, "1.0.0", "windows-x86_64");
  const std::string raw = key();
  const std::string acme = "/api/v1/projects/acme/feeds/";
  // Two of these answer 204: linux/x86_64 at 1.0.0 is up to date, and linux/aarch64 has no
  // release. They still need tags, different from each other and from those of the documents.
  const std::vector<std::string> targets = {acme + "electron/latest-linux.yml",
                                            acme + "electron/latest.yml",
                                            acme + "tauri/linux/x86_64/0.1.0",
                                            acme + "tauri/linux/x86_64/1.0.0",
                                            acme + "tauri/linux/aarch64/0.1.0",
                                            acme + "tauri.json",
                                            acme + "appcast.xml",
                                            acme + "appcast.xml?platform=linux-x86_64"};
  std::map<std::string, std::string> tags;
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const web::Response full = Get(target, raw);
    const std::string etag(full.Header().Get("Etag"));
    // A tag includes its quotes, so 34 characters leave 32 between them.
    ASSERT_EQ(etag.size(), 34u) << BodyOf(full);
    // Different documents (or answers) of the same releases have different tags.
    for (const auto& [other, tag] : tags) EXPECT_NE(tag, etag) << other;
    tags[target] = etag;
    // The matching tag stands second in the list, so comparing the whole header with the tag would
    // not be enough to get the 304.
    const web::Response again = Get(target, raw, "\"other\", " + etag);
    EXPECT_EQ(again.Status(), 304);
    EXPECT_EQ(BodyOf(again), "");
    EXPECT_FALSE(again.Header().Has("Content-Type"));
    EXPECT_EQ(again.Header().Get("Etag"), etag);
    EXPECT_EQ(again.Header().Get("Cache-Control"), "no-store, private, max-age=0");
  }
  // A change of a release shown, or of the project, changes the tags that show it.
  exec("UPDATE releases SET release_notes = 'x', updated_at = '2026-01-01T00:00:00Z' WHERE id = ?", linux.ID);
  EXPECT_NE(Get(acme + "electron/latest-linux.yml", raw).Header().Get("Etag"),
            tags[acme + "electron/latest-linux.yml"]);
  // This feed shows the windows release, which was not touched, so its tag must stay: a tag covers
  // what the feed shows, not the whole project.
  EXPECT_EQ(Get(acme + "electron/latest.yml", raw).Header().Get("Etag"), tags[acme + "electron/latest.yml"]);
  // The old tag no longer matches, so the client gets the full document again.
  EXPECT_EQ(Get(acme + "tauri/linux/x86_64/0.1.0", raw, tags[acme + "tauri/linux/x86_64/0.1.0"]).Status(), 200);
  exec("UPDATE projects SET name = 'Renamed', updated_at = '2026-01-01T00:00:00Z'");
  EXPECT_EQ(Get(acme + "appcast.xml", raw, tags[acme + "appcast.xml"]).Status(), 200);
}

// Signs a release's bytes as uploads do and stores both signatures on its row.
struct Signer {
  signing::SigningKey key;
  // exec is passed in because the fixture's own is a protected member template, which this struct
  // can neither call nor take as a value.
  template <typename Exec>
  void sign(const db::Release& release, std::string_view data, const Exec& exec) const {
    // The two signatures cover different input: minisign signs the BLAKE2b-512 digest of the file,
    // the Ed25519 one the bytes themselves. One cannot stand in for the other.
    auto minisig = signing::SignPrehashed(key, signing::DigestOf(signing::DigestKind::Blake2b512, data),
                                          signing::TrustedComment(1740820000, release.Filename, release.Version));
    auto raw = signing::SignMessage(key.SeedBytes(), data);
    if (!minisig || !raw) throw std::runtime_error("sign");
    // The minisign signature is stored as its text, the raw Ed25519 one in base64.
    exec("UPDATE releases SET signature_minisign = ?, signature_ed25519 = ? WHERE id = ?", *minisig,
         base::Base64Encode(*raw), release.ID);
  }
};

TEST_F(FeedRoutesTest, SignaturesVerifyWithTheUpdatersTools) {
  if (testing::RunShell("command -v minisign && command -v openssl && command -v xmllint") != 0) {
    GTEST_SKIP() << "minisign, openssl or xmllint (libxml2-utils) is missing";
  }
  base::CryptoRandom random;
  auto generated = signing::GenerateKey(random);
  ASSERT_TRUE(generated);
  const Signer signer{*generated};
  // The name and description hold characters that XML reserves, so the appcast parses below only
  // if they are escaped.
  const db::Project p = project("Acme & Co", "acme", "Desktop <app>");
  const std::string linuxData = "the linux build\n";
  const std::string macData = "the mac build\n";
  const db::Release linux = upload(p, "1.0.0", "linux-x86_64", linuxData);
  const db::Release mac = upload(p, "1.0.0", "darwin-aarch64", macData);
  // Uploaded last, so it is the first item of the appcast, before mac and linux.
  const db::Release unsigned_ = upload(p, "0.9.0", "");
  const auto run = [&](const std::string& sql, const auto&... args) { exec(sql, args...); };
  signer.sign(linux, linuxData, run);
  signer.sign(mac, macData, run);
  const std::string raw = key();

  testing::TempDir dir;
  const fs::path linuxFile = dir.Path() / "linux.bin";
  writeFile(linuxFile, linuxData);
  const std::string pub = signing::TauriPublicKey(generated->Public());
  // Tauri: the answer's signature, base64-decoded, against the Tauri-form key decoded.
  web::Response w = Get("/api/v1/projects/acme/feeds/tauri/linux/x86_64/0.9.0", raw);
  ASSERT_EQ(w.Status(), 200) << BodyOf(w);
  const std::string body(BodyOf(w));
  const std::string marker = "\"signature\":\"";
  const std::size_t at = body.find(marker);
  ASSERT_NE(at, std::string::npos) << body;
  // Base64 contains no quote or backslash, so the value ends at the next quote and needs no JSON
  // decoding.
  const std::string sig = body.substr(at + marker.size(), body.find('"', at + marker.size()) - at - marker.size());
  auto minisig = base::Base64Decode(sig);
  ASSERT_TRUE(minisig);
  auto pubFile = base::Base64Decode(pub);
  ASSERT_TRUE(pubFile);
  // minisign looks for the signature next to the file, under the file's name plus .minisig, so
  // this name is not free to change.
  writeFile(dir.Path() / "linux.bin.minisig", *minisig);
  writeFile(dir.Path() / "key.pub", *pubFile);
  std::string out;
  EXPECT_EQ(
      testing::RunShell("minisign -V -m " + linuxFile.string() + " -p " + (dir.Path() / "key.pub").string(), &out), 0)
      << out;
  // The counter-check: with the same key and signature but other content the tool must fail, which
  // shows that the success above depended on the bytes.
  writeFile(linuxFile, "tampered\n");
  EXPECT_NE(
      testing::RunShell("minisign -V -m " + linuxFile.string() + " -p " + (dir.Path() / "key.pub").string(), &out), 0)
      << out;

  // Sparkle: the appcast parses, and each edSignature verifies against the raw key.
  w = Get("/api/v1/projects/acme/feeds/appcast.xml", raw);
  ASSERT_EQ(w.Status(), 200);
  const fs::path appcast = dir.Path() / "appcast.xml";
  writeFile(appcast, BodyOf(w));
  ASSERT_EQ(testing::RunShell("xmllint --noout " + appcast.string(), &out), 0) << out;
  writeFile(dir.Path() / "key.pem", signing::PublicKeyPEM(generated->Public()));
  // local-name() matches the attribute without its namespace prefix, which xmllint would otherwise
  // need to have declared. The %d takes the item's position, counted from 1.
  const std::string xpath = "xmllint --xpath \"string(//item[%d]/enclosure/@*[local-name()='edSignature'])\" ";
  struct Item {
    int index;
    const std::string* data;  // nullptr: unsigned
  };
  // The appcast runs from newest to oldest, the reverse of the uploads: unsigned, mac, linux.
  for (const Item& item : {Item{1, nullptr}, Item{2, &macData}, Item{3, &linuxData}}) {
    SCOPED_TRACE(item.index);
    char query[160];
    std::snprintf(query, sizeof query, xpath.c_str(), item.index);
    ASSERT_EQ(testing::RunShell(query + appcast.string(), &out), 0) << out;
    // XPath turns a missing attribute into an empty string, so an unsigned item prints nothing but
    // white space.
    if (item.data == nullptr) {
      EXPECT_EQ(base::TrimSpace(out), "");
      continue;
    }
    auto signature = base::Base64Decode(out);
    ASSERT_TRUE(signature) << out;
    writeFile(dir.Path() / "file", *item.data);
    writeFile(dir.Path() / "sig", *signature);
    // -rawin hands openssl the file itself and not a digest, as Ed25519 signs the whole message.
    EXPECT_EQ(
        testing::RunShell("openssl pkeyutl -verify -rawin -pubin -inkey " + (dir.Path() / "key.pem").string() +
                              " -in " + (dir.Path() / "file").string() + " -sigfile " + (dir.Path() / "sig").string(),
                          &out),
        0)
        << out;
  }
  (void)unsigned_;
}

}  // namespace
}  // namespace tidewell::http
