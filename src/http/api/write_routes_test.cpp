// The write side of the client API through the real route table: permissions
// and scopes, publishing, projects by PUT, release pages, withdrawing,
// restoring and deleting; and refused uploads on a real socket.
#include "http/api/write_routes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apikeys/service.h"
#include "base/crypto.h"
#include "base/timestamp.h"
#include "support/admin_app.h"
#include "support/http_client.h"
#include "support/readers.h"
#include "support/test_server.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

namespace fs = std::filesystem;
using testing::AdminApp;
using testing::BodyOf;
using testing::FormFields;
using testing::MultipartBody;

// For the places where a test talks to the store directly and not through a route.
const base::Context ctx = base::Context::Background();

// The exact text of an error answer, with the newline at its end, so that comparisons cover the
// bytes and not just the JSON value. message goes in unescaped and must therefore hold no quotes
// or backslashes.
std::string errorBody(std::string_view message) { return "{\"error\":\"" + std::string(message) + "\"}\n"; }

// Throws when the body is no JSON, which fails the test. Use BodyOf where the exact text matters,
// since spacing, escapes and the order of members are lost here.
nlohmann::json parsed(const web::Response& w) { return nlohmann::json::parse(BodyOf(w)); }

// Regular files below dir.
std::vector<std::string> filesBelow(const fs::path& dir) {
  std::vector<std::string> found;
  // A directory that was never made counts as empty; the iterator below would throw on it.
  if (!fs::exists(dir)) return found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) found.push_back(fs::relative(e.path(), dir).string());
  }
  // Directories are listed in no fixed order, so the names are sorted to be comparable with a
  // written list.
  std::sort(found.begin(), found.end());
  return found;
}

// One flag for each permission, all off by default. Two places fill it by position, so the order
// download, upload, remove, manage must stay.
struct Grants {
  bool download = false;
  bool upload = false;
  bool remove = false;
  bool manage = false;
};
constexpr Grants kAll{true, true, true, true};

// A new active key for app's store, with its raw value.
apikeys::CreateResult createKey(const AdminApp& app, const char* scope, Grants grants,
                                std::vector<std::int64_t> projects = {}, std::vector<std::int64_t> tags = {}) {
  // The same project and tag lists can be given with every scope mode; the mode decides whether
  // they allow, deny or do not count.
  apikeys::CreateParams p;
  p.Name = "ci";
  p.ScopeMode = {scope};
  p.CanDownload = grants.download;
  p.CanUpload = grants.upload;
  p.CanDelete = grants.remove;
  p.CanManageProjects = grants.manage;
  p.ProjectIDs = std::move(projects);
  p.TagIDs = std::move(tags);
  auto created = apikeys::NewService(app.Store()).Create(ctx, p, {});
  // Throws instead of using ASSERT, which works only in functions that return void. Without its
  // key a test could show nothing anyway.
  if (!created) throw std::runtime_error(created.error().Message());
  return std::move(*created);
}

// A new active key for app's store; its raw value.
std::string newKey(const AdminApp& app, const char* scope, Grants grants, std::vector<std::int64_t> projects = {},
                   std::vector<std::int64_t> tags = {}) {
  return createKey(app, scope, grants, std::move(projects), std::move(tags)).RawKey;
}

// Each test has an app and a store of its own, so ids start at 1 and nothing carries over.
// Requests go through the app's handler without a socket; RefusedUploads below is the test that
// uses a real one.
class ClientWriteTest : public ::testing::Test {
 protected:
  // app is built from the settings right here, so a subclass changes the configuration by passing
  // a map up and cannot do it later in its body.
  explicit ClientWriteTest(std::map<std::string, std::string> settings = {}) : app(withBurst(std::move(settings))) {}

  static std::map<std::string, std::string> withBurst(std::map<std::string, std::string> settings) {
    // Keeps the rate limiter out of tests that make many calls. try_emplace leaves a burst that
    // the caller has set.
    settings.try_emplace("APP_CLIENT_RATE_LIMIT_BURST", "100000");
    return settings;
  }

  web::Response call(std::string_view method, std::string_view target, const std::optional<std::string>& key,
                     std::string body = {}, std::string contentType = "application/json") {
    web::Headers h;
    // Without a key the header is left out altogether, which tests a missing key and not a wrong
    // one.
    if (key) h.Set("Authorization", "Bearer " + *key);
    return app.Do(method, target, std::move(body), std::move(contentType), std::move(h));
  }

  // Sends fields and one file part named artifact as a CI job would. The defaults give the same
  // bytes each time, so a second publish of the same version counts as a retry unless content
  // differs.
  web::Response publish(std::string_view slug, const std::string& key, FormFields fields,
                        std::string_view content = "artifact bytes", std::string_view filename = "app.zip") {
    return call("POST", "/api/v1/projects/" + std::string(slug) + "/releases", key,
                MultipartBody(fields, "artifact", filename, "application/zip", content),
                std::string(testing::kMultipartType));
  }

  db::Project project(std::string name, std::string slug) const {
    // Goes straight to the store, so it needs no key and uses up nothing of the rate limit.
    auto p = app.Store().Projects.Create(ctx, {std::move(name), std::move(slug), ""});
    if (!p) throw std::runtime_error(p.error().Message());
    return *p;
  }

  std::int64_t exec(const std::string& sql) const {
    auto done = app.Store().DB->ExecContext(ctx, sql);
    if (!done) throw std::runtime_error(done.error().Message());
    return done->LastInsertId;
  }

  std::int64_t releaseCount() const {
    // Starts at -1, so that a failed query, whose result is dropped, cannot pass for an empty
    // table.
    std::int64_t n = -1;
    (void)app.Store().DB->QueryRowContext(ctx, "SELECT count(*) FROM releases").Scan(n);
    return n;
  }

  fs::path artifacts() const { return app.Config().ArtifactsDir; }

  AdminApp app;
};

// Runs every route with four keys that hold one permission each. The key with the route's own
// permission must get past the check, and the three others must be refused before the handler does
// anything.
TEST_F(ClientWriteTest, EveryRouteRefusesAKeyWithoutItsPermission) {
  const db::Project p = project("Acme", "acme");
  const std::string setup = newKey(app, db::ScopeMode::AllProjects, kAll);
  // The first release of a fresh store has id 1, which the targets below name.
  ASSERT_EQ(publish("acme", setup, {{"version", "1.0"}}).Status(), 201);
  const std::string upload = MultipartBody({{"version", "2.0"}}, "artifact", "app.zip", "", "bytes");
  struct Route {
    const char* method;
    const char* pattern;  // as the route table lists it
    std::string target;
    apikeys::Permission permission;
    std::string body;
    std::string type;
  };
  // The rows run from top to bottom and the permitted calls really take effect: release 1 is
  // withdrawn, restored and then deleted, so the rows that read it have to come before the DELETE.
  const Route routes[] = {
      {"GET", "/api/v1/projects", "/api/v1/projects", apikeys::CanDownload, "", ""},
      {"GET", "/api/v1/projects/{projectSlug}", "/api/v1/projects/acme", apikeys::CanDownload, "", ""},
      {"PUT", "/api/v1/projects/{projectSlug}", "/api/v1/projects/acme", apikeys::CanManageProjects,
       R"({"name":"Acme"})", "application/json"},
      {"GET", "/api/v1/projects/{projectSlug}/releases", "/api/v1/projects/acme/releases", apikeys::CanDownload, "",
       ""},
      {"POST", "/api/v1/projects/{projectSlug}/releases", "/api/v1/projects/acme/releases", apikeys::CanUpload, upload,
       std::string(testing::kMultipartType)},
      {"GET", "/api/v1/projects/{projectSlug}/releases/latest", "/api/v1/projects/acme/releases/latest",
       apikeys::CanDownload, "", ""},
      {"GET", "/api/v1/releases/{releaseID}", "/api/v1/releases/1", apikeys::CanDownload, "", ""},
      {"GET", "/api/v1/projects/{projectSlug}/stats", "/api/v1/projects/acme/stats", apikeys::CanDownload, "", ""},
      {"GET", "/api/v1/releases/{releaseID}/download", "/api/v1/releases/1/download", apikeys::CanDownload, "", ""},
      {"GET", "/api/v1/releases/{releaseID}/download.minisig", "/api/v1/releases/1/download.minisig",
       apikeys::CanDownload, "", ""},
      {"POST", "/api/v1/releases/{releaseID}/withdraw", "/api/v1/releases/1/withdraw", apikeys::CanDelete, "", ""},
      {"POST", "/api/v1/releases/{releaseID}/restore", "/api/v1/releases/1/restore", apikeys::CanDelete, "", ""},
      {"DELETE", "/api/v1/releases/{releaseID}", "/api/v1/releases/1", apikeys::CanDelete, "", ""},
      {"GET", "/api/v1/projects/{projectSlug}/feeds/electron/{file}", "/api/v1/projects/acme/feeds/electron/latest.yml",
       apikeys::CanDownload, "", ""},
      {"GET", "/api/v1/projects/{projectSlug}/feeds/tauri/{target}/{arch}/{currentVersion}",
       "/api/v1/projects/acme/feeds/tauri/linux/x86_64/1.0.0", apikeys::CanDownload, "", ""},
      {"GET", "/api/v1/projects/{projectSlug}/feeds/tauri.json", "/api/v1/projects/acme/feeds/tauri.json",
       apikeys::CanDownload, "", ""},
      {"GET", "/api/v1/projects/{projectSlug}/feeds/appcast.xml", "/api/v1/projects/acme/feeds/appcast.xml",
       apikeys::CanDownload, "", ""},
  };
  // Every keyed route of the table has its row here; the OpenAPI document needs no key.
  for (const web::Route& listed : app.Routes()) {
    if (!listed.Pattern.starts_with("/api/v1/") || listed.Pattern == "/api/v1/openapi.json") continue;
    SCOPED_TRACE(listed.Method + " " + listed.Pattern);
    EXPECT_TRUE(std::any_of(std::begin(routes), std::end(routes),
                            [&](const Route& r) { return r.method == listed.Method && r.pattern == listed.Pattern; }));
  }

  const apikeys::Permission permissions[] = {apikeys::CanDownload, apikeys::CanUpload, apikeys::CanDelete,
                                             apikeys::CanManageProjects};
  std::map<std::string_view, std::string> only;
  for (const apikeys::Permission& permission : permissions) {
    const std::string_view name = permission.Value;
    // Exactly one of the four comparisons is true for each name, and they follow the order of the
    // Grants fields, so each key gets one permission.
    only[name] =
        newKey(app, db::ScopeMode::AllProjects,
               {name == "can_download", name == "can_upload", name == "can_delete", name == "can_manage_projects"});
  }
  for (const Route& route : routes) {
    for (const apikeys::Permission& permission : permissions) {
      SCOPED_TRACE(std::string(route.method) + " " + route.target + " with only " + std::string(permission.Value));
      const web::Response w = call(route.method, route.target, only[permission.Value], route.body, route.type);
      if (permission.Value == route.permission.Value) {
        // The permitted call need not succeed: the signature of an unsigned release gives a 404,
        // for example. It only has to get past the permission check without a server error.
        EXPECT_NE(w.Status(), 403) << BodyOf(w);
        EXPECT_LT(w.Status(), 500) << BodyOf(w);
        continue;
      }
      EXPECT_EQ(w.Status(), 403);
      EXPECT_EQ(BodyOf(w), errorBody("api key permission denied"));
      EXPECT_FALSE(w.Header().Has("WWW-Authenticate"));
      EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
      // A refused body is never read, and the connection does not wait for it.
      EXPECT_EQ(w.Header().Get("Connection"), route.body.empty() ? "" : "close");
    }
  }
  // The upload that went through has cleared its spool file, and the refused ones never made one.
  EXPECT_EQ(filesBelow(app.SpoolDir()), std::vector<std::string>{});
  EXPECT_EQ(p.ID, 1);
}

// Checks that a path served for several methods names all of them when another method is used.
TEST_F(ClientWriteTest, ThePathsOfTwoMethodsListBothIn405) {
  const struct {
    const char* method;
    const char* target;
    std::vector<std::string_view> allow;
  } cases[] = {
      {"PATCH", "/api/v1/releases/1", {"GET", "DELETE"}},
      {"POST", "/api/v1/projects/acme", {"GET", "PUT"}},
      {"PUT", "/api/v1/projects/acme/releases", {"GET", "POST"}},
      {"GET", "/api/v1/releases/1/withdraw", {"POST"}},
      {"DELETE", "/api/v1/projects", {"GET"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // No key is sent, so the 405 shows that a wrong method is answered before a key is asked for.
    const web::Response w = call(c.method, c.target, std::nullopt);
    EXPECT_EQ(w.Status(), 405);
    // Compared as a list, so each method has a value of its own and their order counts too.
    EXPECT_EQ(w.Header().Values("Allow"), c.allow);
  }
}

// Gives one key per scope mode the same projects and the same tag, so that the mode alone decides
// the outcome. An allow list and its deny list must then give opposite results for the open and
// the closed project.
TEST_F(ClientWriteTest, ScopeModesDecideWhatAKeyChanges) {
  struct Case {
    const char* mode;
    bool seesOpen;    // tagged "ci", in the project rules
    bool seesClosed;  // untagged, outside the rules
    bool changesOld;  // archived, tagged "ci", in the project rules
    bool createsNew;
  };
  const Case cases[] = {
      {db::ScopeMode::AllProjects, true, true, true, true},
      {db::ScopeMode::ProjectAllowList, true, false, true, false},
      {db::ScopeMode::ProjectDenyList, false, true, false, false},
      {db::ScopeMode::TagAllowList, true, false, true, false},
      {db::ScopeMode::TagDenyList, false, true, false, false},
  };
  const std::string setup = newKey(app, db::ScopeMode::AllProjects, kAll);
  auto tag = app.Store().Tags.Create(ctx, {"CI", "ci", ""});
  ASSERT_TRUE(tag) << tag.error().Message();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // All rounds share one store, where a slug can be used only once, so each round numbers its
    // own.
    const std::string suffix = std::to_string(++n);
    const db::Project open = project("Open", "open-" + suffix);
    const db::Project closed = project("Closed", "closed-" + suffix);
    const db::Project old = project("Old", "old-" + suffix);
    ASSERT_TRUE(app.Store().Projects.AttachTag(ctx, open.ID, tag->ID));
    ASSERT_TRUE(app.Store().Projects.AttachTag(ctx, old.ID, tag->ID));
    ASSERT_TRUE(app.Store().Projects.SetActive(ctx, old.ID, false));
    // Both lists are filled in every mode: the project modes go by the ids of open and old, the
    // tag modes by the tag those two carry. closed is in neither.
    const std::string key = newKey(app, c.mode, kAll, {open.ID, old.ID}, {tag->ID});

    for (const auto& [p, sees] : {std::pair{open, c.seesOpen}, std::pair{closed, c.seesClosed}}) {
      SCOPED_TRACE(p.Slug);
      // Published with the setup key, so that there is a release to act on even when the key under
      // test cannot see the project.
      const web::Response first = publish(p.Slug, setup, {{"version", "1.0"}});
      ASSERT_EQ(first.Status(), 201) << BodyOf(first);
      const std::string id = std::to_string(parsed(first)["release"]["id"].get<std::int64_t>());

      // A version not yet published, so a key in scope gets 201; repeating 1.0 with the same bytes
      // would give 200.
      web::Response w = publish(p.Slug, key, {{"version", "2.0"}});
      EXPECT_EQ(w.Status(), sees ? 201 : 404) << BodyOf(w);
      if (!sees) {
        EXPECT_EQ(BodyOf(w), errorBody("project not found"));
        // The project is refused before the multipart body is read, so the connection has to end.
        EXPECT_EQ(w.Header().Get("Connection"), "close");
      }
      w = call("PUT", "/api/v1/projects/" + p.Slug, key, R"({"name":"Renamed"})");
      EXPECT_EQ(w.Status(), sees ? 200 : 404) << BodyOf(w);
      // Withdrawn first and restored second, so each call has a real change to make and the
      // release is active again for the DELETE.
      for (const char* action : {"/withdraw", "/restore"}) {
        w = call("POST", "/api/v1/releases/" + id + action, key);
        EXPECT_EQ(w.Status(), sees ? 200 : 404) << action;
      }
      // Comes last because it removes the release the calls above name.
      w = call("DELETE", "/api/v1/releases/" + id, key);
      EXPECT_EQ(w.Status(), sees ? 204 : 404);
      if (!sees) {
        EXPECT_EQ(BodyOf(w), errorBody("resource not found"));
      }
    }

    // An archived project is no reader's, but a key that manages it may restore it.
    web::Response w = call("PUT", "/api/v1/projects/" + old.Slug, key, R"({"name":"Old","is_active":true})");
    EXPECT_EQ(w.Status(), c.changesOld ? 200 : 404) << BodyOf(w);
    auto reread = app.Store().Projects.GetByID(ctx, old.ID);
    ASSERT_TRUE(reread);
    // Checked in the store and not just by the status: a refused PUT must leave the project
    // archived.
    EXPECT_EQ(reread->IsActive, c.changesOld);

    w = call("PUT", "/api/v1/projects/new-" + suffix, key, R"({"name":"New"})");
    // Creation depends on the mode alone. Even the deny lists get a 403, although no rule of
    // theirs names the new project.
    EXPECT_EQ(w.Status(), c.createsNew ? 201 : 403) << BodyOf(w);
    if (!c.createsNew) {
      EXPECT_EQ(BodyOf(w), R"({"error":"api key scope does not allow creating projects"})"
                           "\n");
      EXPECT_EQ(w.Header().Get("Connection"), "close");
    }
  }
}

// Publishes one release and then sends variations of the same request. After each the store must
// still hold that single release with its single artifact, and the spool must be empty.
TEST_F(ClientWriteTest, PublishAnswers) {
  project("Acme", "acme");
  const std::string key = newKey(app, db::ScopeMode::AllProjects, kAll);
  const std::string bytes = "the release bytes";
  const std::string sum = base::Sha256Hex(bytes);

  web::Response w = publish("acme", key, {{"version", "1.0"}, {"build", "7"}, {"checksum_sha256", sum}}, bytes);
  ASSERT_EQ(w.Status(), 201) << BodyOf(w);
  const nlohmann::json first = parsed(w);
  const std::int64_t id = first["release"]["id"];
  EXPECT_EQ(w.Header().Get("Location"), "/api/v1/releases/" + std::to_string(id));
  EXPECT_EQ(first["project"]["slug"], "acme");
  EXPECT_EQ(first["release"]["checksum_sha256"], sum);
  EXPECT_EQ(first["release"]["build"], "7");
  EXPECT_EQ(first["release"]["platform"], "");
  EXPECT_EQ(first["release"]["checksum_sha512"], [&] {
    base::Sha512 digest;
    digest.Update(bytes);
    return digest.FinishHex();
  }());
  // The body was read to its end, so the answer does not ask for the connection to be closed.
  EXPECT_EQ(w.Header().Get("Connection"), "");
  auto stored = app.Store().Releases.GetByID(ctx, id);
  ASSERT_TRUE(stored);
  // The key made above is the first of this store and so has id 1. The uploader is the key alone,
  // with no user beside it.
  EXPECT_EQ(stored->UploadedByAPIKeyID, std::optional<std::int64_t>(1));
  EXPECT_FALSE(stored->UploadedByUserID);

  struct Case {
    const char* name;
    FormFields fields;
    std::string content;
    int status;
    std::string body;  // "" for the stored release's view
  };
  // The row with the invalid platform names the version and build that are already stored and
  // still gets a 400, since the fields are checked before the release is looked for. The two
  // checksum rows differ as well: a malformed one is a 400, a well-formed one of other bytes a
  // 422.
  const Case cases[] = {
      {"the same publish again", {{"version", "1.0"}, {"build", "7"}, {"checksum_sha256", sum}}, bytes, 200, ""},
      {"the same bytes without a checksum", {{"version", "1.0"}, {"build", "7"}}, bytes, 200, ""},
      {"other bytes", {{"version", "1.0"}, {"build", "7"}}, "other bytes", 409, errorBody("release already exists")},
      {"a checksum of other bytes",
       {{"version", "2.0"}, {"checksum_sha256", base::Sha256Hex("other")}},
       bytes,
       422,
       errorBody("checksum mismatch")},
      {"a checksum that is no checksum",
       {{"version", "2.0"}, {"checksum_sha256", "abc"}},
       bytes,
       400,
       errorBody("release checksum must be 64 hexadecimal digits")},
      {"no version", {{"build", "7"}}, bytes, 400, errorBody("release version is required")},
      {"an invalid platform",
       {{"version", "1.0"}, {"build", "7"}, {"platform", "Linux x86"}},
       bytes,
       400,
       errorBody("release platform is invalid")},
      {"an empty file", {{"version", "2.0"}}, "", 400, errorBody("uploaded artifact is empty")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w = publish("acme", key, c.fields, c.content);
    EXPECT_EQ(w.Status(), c.status);
    if (c.body.empty()) {
      // A retry must return the very view the first publish gave, id included, which shows that no
      // second release stands behind it.
      EXPECT_EQ(parsed(w), first);
      EXPECT_FALSE(w.Header().Has("Location"));
    } else {
      EXPECT_EQ(BodyOf(w), c.body);
    }
    EXPECT_EQ(releaseCount(), 1);
    // Slug, version and build form the path. Since the whole directory is listed, a leftover
    // staged file from a failed try would show up here too.
    EXPECT_EQ(filesBelow(artifacts()), std::vector<std::string>{"acme/1.0/7/app.zip"});
    EXPECT_EQ(filesBelow(app.SpoolDir()), std::vector<std::string>{});
  }

  // Requests that fail before there is anything to give the service: a form without its file, a
  // content type that is not multipart, and a body that starts with the boundary but never closes
  // it.
  const struct {
    const char* name;
    std::string body;
    std::string type;
    std::string want;
  } unreadable[] = {
      {"no file part", MultipartBody({{"version", "2.0"}}), std::string(testing::kMultipartType),
       errorBody("artifact file is required")},
      {"a form", "version=2.0", "application/x-www-form-urlencoded", errorBody("upload must be multipart/form-data")},
      {"a broken multipart body", "--TidewellBoundary\r\nno end", std::string(testing::kMultipartType),
       errorBody("upload form could not be read")},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    w = call("POST", "/api/v1/projects/acme/releases", key, c.body, c.type);
    EXPECT_EQ(w.Status(), 400);
    EXPECT_EQ(BodyOf(w), c.want);
  }
  EXPECT_EQ(releaseCount(), 1);
}

// Shows that the platform is part of what identifies a release, next to version and build: a retry
// or a conflict is judged against the release of the same platform only.
TEST_F(ClientWriteTest, APublishPerPlatformIsItsOwnReleaseWithItsOwnRetry) {
  project("Acme", "acme");
  const std::string key = newKey(app, db::ScopeMode::AllProjects, kAll);
  const web::Response any = publish("acme", key, {{"version", "1.0"}}, "any bytes");
  ASSERT_EQ(any.Status(), 201) << BodyOf(any);
  // The blanks around the platform are trimmed, so the retry below, which sends it without them,
  // has to find this release.
  const web::Response linux =
      publish("acme", key, {{"version", "1.0"}, {"platform", " linux-x86_64 "}}, "linux bytes", "app.tar.gz");
  ASSERT_EQ(linux.Status(), 201) << BodyOf(linux);
  EXPECT_EQ(parsed(linux)["release"]["platform"], "linux-x86_64");

  // The last row sends the bytes of the Linux release without a platform. They are compared with
  // the release for any platform, whose bytes differ, and so the answer is 409 and not 200.
  const struct {
    const char* name;
    FormFields fields;
    std::string content;
    int status;
    const web::Response* same;  // the answer whose release comes back; null for none
  } cases[] = {
      {"a retry of the platform", {{"version", "1.0"}, {"platform", "linux-x86_64"}}, "linux bytes", 200, &linux},
      {"other bytes for the platform", {{"version", "1.0"}, {"platform", "linux-x86_64"}}, "x", 409, nullptr},
      {"a retry for any platform", {{"version", "1.0"}}, "any bytes", 200, &any},
      {"other bytes for any platform", {{"version", "1.0"}}, "linux bytes", 409, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const web::Response w = publish("acme", key, c.fields, c.content, "app.tar.gz");
    EXPECT_EQ(w.Status(), c.status) << BodyOf(w);
    if (c.same != nullptr) {
      EXPECT_EQ(parsed(w), parsed(*c.same));
    }
    EXPECT_EQ(releaseCount(), 2);
  }
  // The platform gets a directory of its own behind an underscore. The retry for any platform was
  // sent as app.tar.gz, yet the file is still app.zip: a retry does not replace the stored
  // artifact or its name.
  EXPECT_EQ(filesBelow(artifacts()),
            (std::vector<std::string>{"acme/1.0/_linux-x86_64/app.tar.gz", "acme/1.0/app.zip"}));
}

TEST_F(ClientWriteTest, AStorageFailureIsA500WithTheCauseInTheLogOnly) {
  project("Acme", "acme");
  const std::string key = newKey(app, db::ScopeMode::AllProjects, kAll);
  // A file where the staging directory should be makes every upload fail to stage.
  fs::remove_all(artifacts() / ".tmp");
  // Takes the directory's place with a regular file of the same name, which fails in the same way
  // for every user, even one whom file permissions would not stop.
  std::ofstream(artifacts() / ".tmp") << "in the way";
  const web::Response w = publish("acme", key, {{"version", "1.0"}});
  EXPECT_EQ(w.Status(), 500);
  // The client gets the fixed text alone, while the log has to name the step that failed.
  EXPECT_EQ(BodyOf(w), errorBody("release upload failed"));
  const std::string log = app.Log().Text();
  EXPECT_NE(log.find("level=ERROR msg=\"release upload failed\""), std::string::npos) << log;
  EXPECT_NE(log.find("error=\"create temp artifact: adopt temp file: "), std::string::npos) << log;
  // The request carried the raw key in its header, and an error entry about that request must not
  // repeat it.
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(releaseCount(), 0);
}

// The same fixture with an upload limit of 1024 bytes. The settings still pass through withBurst,
// so the rate limit stays out of the way.
class SmallPublishLimitTest : public ClientWriteTest {
 protected:
  SmallPublishLimitTest() : ClientWriteTest({{"MAX_UPLOAD_BYTES", "1024"}}) {}
};

// Sends the same oversized body twice: once with its length declared, which is refused unread, and
// once without, where the limit has to stop the reading.
TEST_F(SmallPublishLimitTest, AnUploadOverTheLimitIs413WhetherDeclaredOrCounted) {
  project("Acme", "acme");
  const std::string key = newKey(app, db::ScopeMode::AllProjects, kAll);
  // The file alone has 1,050,624 bytes, far more than the configured 1024, so that the request
  // also exceeds the limit that maxUploadRequestLimit derives from it for the whole form.
  const std::string body =
      MultipartBody({{"version", "1.0"}}, "artifact", "app.zip", "", std::string((1 << 20) + 2048, 'x'));
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared" : "chunked");
    // Built by hand and not with call(), because the test has to set ContentLength itself. The
    // spool directory is needed since the chunked round gets as far as parsing the form.
    web::Request r = testing::MakeRequest("POST", "/api/v1/projects/acme/releases");
    r.RemoteAddr = "192.0.2.10:5000";
    r.SpoolDir = app.SpoolDir().string();
    r.Header.Set("Authorization", "Bearer " + key);
    r.Header.Set("Content-Type", std::string(testing::kMultipartType));
    // -1 stands for an unknown length, as with a chunked body. It passes the handler's early
    // comparison, so only LimitBody is left to catch it.
    r.ContentLength = declared ? static_cast<std::int64_t>(body.size()) : -1;
    r.SetBody(std::make_unique<testing::StringReader>(body));
    web::Response w;
    app.Handler()(w, r);
    EXPECT_EQ(w.Status(), 413);
    EXPECT_EQ(BodyOf(w), errorBody("upload exceeds the configured limit"));
    // Unread when declared: that connection closes; counted, the body was read up to the limit.
    EXPECT_EQ(w.Header().Get("Connection"), declared ? "close" : "");
  }
  EXPECT_EQ(releaseCount(), 0);
  // The chunked round stopped in the middle of the file, and what it had spooled must be gone with
  // its request.
  EXPECT_EQ(filesBelow(app.SpoolDir()), std::vector<std::string>{});
}

// Follows one project through creation, repetition, archiving and restoring by the same call, and
// then sends bodies and slugs that have to be refused without touching it.
TEST_F(ClientWriteTest, PutCreatesAndUpdatesAProjectIdempotently) {
  const std::string key = newKey(app, db::ScopeMode::AllProjects, {.manage = true});
  const std::string reader = newKey(app, db::ScopeMode::AllProjects, {.download = true});
  const std::string body = R"({"name":" Acme App ","description":"Desktop <client>"})";
  const std::string want = R"({"id":1,"name":"Acme App","slug":"acme","description":"Desktop \u003cclient\u003e",)"
                           R"("latest_release_url":"/api/v1/projects/acme/releases/latest"})"
                           "\n";
  web::Response w = call("PUT", "/api/v1/projects/acme", key, body);
  ASSERT_EQ(w.Status(), 201) << BodyOf(w);
  EXPECT_EQ(w.Header().Get("Location"), "/api/v1/projects/acme");
  EXPECT_EQ(BodyOf(w), want);
  // Puts an old time into the row. If the repeated PUT below wrote anything, updated_at would no
  // longer be this value.
  exec("UPDATE projects SET updated_at = '2025-01-01T00:00:00Z'");

  w = call("PUT", "/api/v1/projects/acme", key, body);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(BodyOf(w), want);
  EXPECT_FALSE(w.Header().Has("Location"));
  auto unchanged = app.Store().Projects.GetBySlug(ctx, "acme");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(base::formatTimestamp(unchanged->UpdatedAt), "2025-01-01T00:00:00Z") << "nothing to write";
  EXPECT_EQ(BodyOf(call("GET", "/api/v1/projects/acme", reader)), want);

  // Archived and restored by the same call; an archived project is hidden from readers only.
  w = call("PUT", "/api/v1/projects/acme", key, R"({"name":"Acme","is_active":false})");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(parsed(w)["name"], "Acme");
  // The body named no description, so the earlier one is gone: a PUT sets the whole state and does
  // not merge.
  EXPECT_EQ(parsed(w)["description"], "");
  EXPECT_EQ(call("GET", "/api/v1/projects/acme", reader).Status(), 404);
  EXPECT_EQ(BodyOf(call("GET", "/api/v1/projects", reader)), "{\"projects\":[]}\n");
  // Archiving an archived project is a 200 as well. The next PUT leaves is_active out, which
  // counts as true and so restores the project.
  EXPECT_EQ(call("PUT", "/api/v1/projects/acme", key, R"({"name":"Acme","is_active":false})").Status(), 200);
  EXPECT_EQ(call("PUT", "/api/v1/projects/acme", key, R"({"name":"Acme"})").Status(), 200);
  EXPECT_EQ(call("GET", "/api/v1/projects/acme", reader).Status(), 200);

  w = call("PUT", "/api/v1/projects/hidden", key, R"({"name":"Hidden","is_active":false})");
  EXPECT_EQ(w.Status(), 201);
  // Read from the store, because an archived project is hidden from the routes that read.
  EXPECT_FALSE(app.Store().Projects.GetBySlug(ctx, "hidden")->IsActive);
  w = call("PUT", "/api/v1/projects/über-app", key, R"({"name":"Über App"})");
  EXPECT_EQ(w.Status(), 201);
  // The letter ü is the two UTF-8 bytes c3 and bc, written in lower-case hex; the rest of the slug
  // stays as it is.
  EXPECT_EQ(w.Header().Get("Location"), "/api/v1/projects/%c3%bcber-app");

  // The body that is too large has 65,547 bytes: 65,536 letters, which is the whole limit, plus 11
  // for the JSON around them. The rows with a bad slug carry a good body, so the slug alone
  // explains their 400.
  const struct {
    const char* name;
    std::string slug;
    std::string body;
    int status;
    std::string want;
  } refused[] = {
      {"not JSON", "acme", "name=Acme", 400, "request body must be a JSON object"},
      {"an array", "acme", "[]", 400, "request body must be a JSON object"},
      {"no name", "acme", R"({"description":"x"})", 400, "project name is required"},
      {"a blank name", "acme", R"({"name":" \t"})", 400, "project name is required"},
      {"a number for a name", "acme", R"({"name":7})", 400, "project name is required"},
      {"a number for the description", "acme", R"({"name":"A","description":1})", 400,
       "project description must be a string"},
      {"a text for is_active", "acme", R"({"name":"A","is_active":"yes"})", 400, "project is_active must be a boolean"},
      {"too large", "acme", R"({"name":")" + std::string(kProjectBodyBytes, 'a') + "\"}", 413,
       "request body too large"},
      {"a slug in capitals", "Acme", R"({"name":"A"})", 400, "project slug is invalid"},
      {"a slug with a dash at its end", "acme-", R"({"name":"A"})", 400, "project slug is invalid"},
      {"a slug with a blank", "a b", R"({"name":"A"})", 400, "project slug is invalid"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    w = call("PUT", "/api/v1/projects/" + c.slug, key, c.body);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(BodyOf(w), errorBody(c.want));
  }
  // None of the refused bodies may have changed the project, not even those that had a valid name
  // next to a bad field.
  auto kept = app.Store().Projects.GetBySlug(ctx, "acme");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Name, "Acme");
}

// Walks the release list with and without a limit and a starting point, and checks where the list
// ends.
TEST_F(ClientWriteTest, ReleasesComeInPagesNewestFirst) {
  project("Acme", "acme");
  project("Other", "other");
  const std::string key = newKey(app, db::ScopeMode::AllProjects, kAll);
  std::vector<std::int64_t> ids;  // newest first
  // 55 releases, of which one is withdrawn below, leave 54 active ones: more than the default page
  // of 50, so that the request without a limit has a next page.
  for (int i = 0; i < 55; ++i) {
    const web::Response w = publish("acme", key, {{"version", "1." + std::to_string(i)}}, "v" + std::to_string(i));
    ASSERT_EQ(w.Status(), 201) << BodyOf(w);
    // Inserted at the front, so ids[0] is the newest release, in the order the list should have.
    ids.insert(ids.begin(), parsed(w)["release"]["id"].get<std::int64_t>());
  }
  const web::Response elsewhere = publish("other", key, {{"version", "1.0"}});
  const std::int64_t otherID = parsed(elsewhere)["release"]["id"];
  ASSERT_EQ(call("POST", "/api/v1/releases/" + std::to_string(ids[1]) + "/withdraw", key).Status(), 200);
  std::vector<std::int64_t> active = ids;
  // The second newest is gone from the expected list, so active[0] is ids[0], and from there on
  // active[i] is ids[i + 1].
  active.erase(active.begin() + 1);

  const auto page = [&](const std::string& query) {
    return call("GET", "/api/v1/projects/acme/releases" + query, key);
  };
  const auto idsOf = [](const nlohmann::json& doc) {
    std::vector<std::int64_t> got;
    for (const auto& r : doc["releases"]) got.push_back(r["id"]);
    return got;
  };
  const std::string id3 = std::to_string(active[3]);
  // next is the id of the last release on the page, or nothing when none follows. A limit of 54
  // takes exactly all active releases and must not promise an empty page; a limit of 500 is cut to
  // 200, which still holds them all. Starting after the oldest gives an empty page and no error.
  const struct {
    std::string query;
    std::vector<std::int64_t> want;
    std::optional<std::int64_t> next;
  } pages[] = {
      {"", {active.begin(), active.begin() + 50}, active[49]},
      {"?limit=3", {active.begin(), active.begin() + 3}, active[2]},
      {"?limit=3&before=" + std::to_string(active[2]), {active.begin() + 3, active.begin() + 6}, active[5]},
      // A withdrawn release still marks a place.
      {"?limit=200&before=" + std::to_string(ids[1]), {active.begin() + 1, active.end()}, std::nullopt},
      {"?limit=500", active, std::nullopt},
      {"?limit=54", active, std::nullopt},
      {"?limit=1&before=" + std::to_string(active.back()), {}, std::nullopt},
  };
  for (const auto& c : pages) {
    SCOPED_TRACE(c.query);
    const web::Response w = page(c.query);
    ASSERT_EQ(w.Status(), 200) << BodyOf(w);
    const nlohmann::json doc = parsed(w);
    EXPECT_EQ(idsOf(doc), c.want);
    // The last page must carry a JSON null, not an id that leads nowhere.
    EXPECT_EQ(doc["next_before"], c.next ? nlohmann::json(*c.next) : nlohmann::json(nullptr));
    EXPECT_EQ(doc["project"]["slug"], "acme");
    // The order of the members is checked in the text, because the parsed document keeps its keys
    // sorted. rfind from position 0 tests for the beginning only.
    EXPECT_EQ(BodyOf(w).rfind("{\"project\":{", 0), 0u) << "project, releases, next_before";
  }
  const nlohmann::json first = parsed(page("?limit=1"));
  // An entry of the list has to equal the release as its own route shows it.
  EXPECT_EQ(first["releases"][0], parsed(call("GET", "/api/v1/releases/" + std::to_string(active[0]), key))["release"]);

  // before must name a release of this very project: 99999 exists nowhere and otherID belongs to
  // the other project, and both get the same message. The value 1e3 is refused because a limit
  // must be plain digits.
  const struct {
    std::string query;
    const char* error;
  } bad[] = {
      {"?limit=0", "invalid limit"},
      {"?limit=-1", "invalid limit"},
      {"?limit=abc", "invalid limit"},
      {"?limit=1e3", "invalid limit"},
      {"?before=abc", "invalid before"},
      {"?before=0", "invalid before"},
      {"?before=99999", "invalid before"},
      {"?before=" + std::to_string(otherID), "invalid before"},
      {"?limit=2&before=-" + id3, "invalid before"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.query);
    const web::Response w = page(c.query);
    EXPECT_EQ(w.Status(), 400);
    EXPECT_EQ(BodyOf(w), errorBody(c.error));
  }
  EXPECT_EQ(BodyOf(call("GET", "/api/v1/projects/missing/releases", key)), errorBody("project not found"));
  EXPECT_EQ(BodyOf(call("GET", "/api/v1/projects/missing", key)), errorBody("project not found"));
}

// Takes a release through every state and checks after each step what readers see: the latest
// release, the metadata and the download.
TEST_F(ClientWriteTest, WithdrawRestoreAndDelete) {
  project("Acme", "acme");
  const std::string key = newKey(app, db::ScopeMode::AllProjects, kAll);
  const web::Response one = publish("acme", key, {{"version", "1.0"}}, "one");
  const web::Response two = publish("acme", key, {{"version", "2.0"}}, "two");
  const std::string first = std::to_string(parsed(one)["release"]["id"].get<std::int64_t>());
  const std::string second = std::to_string(parsed(two)["release"]["id"].get<std::int64_t>());
  const auto latestVersion = [&] {
    const web::Response w = call("GET", "/api/v1/projects/acme/releases/latest", key);
    // Gives the error body when there is no version to return, so that a failed comparison shows
    // what came instead.
    return w.Status() == 200 ? parsed(w)["release"]["version"].get<std::string>() : BodyOf(w);
  };
  EXPECT_EQ(latestVersion(), "2.0");

  web::Response w = call("POST", "/api/v1/releases/" + second + "/withdraw", key);
  ASSERT_EQ(w.Status(), 200) << BodyOf(w);
  EXPECT_EQ(parsed(w)["release"]["version"], "2.0");
  // With the newest release withdrawn, the one before it becomes the latest.
  EXPECT_EQ(latestVersion(), "1.0");
  for (const char* suffix : {"", "/download"}) {
    SCOPED_TRACE(suffix);
    w = call("GET", "/api/v1/releases/" + second + suffix, key);
    EXPECT_EQ(w.Status(), 404);
    EXPECT_EQ(BodyOf(w), errorBody("resource not found"));
  }
  EXPECT_EQ(call("POST", "/api/v1/releases/" + second + "/withdraw", key).Status(), 200);  // already withdrawn

  w = call("POST", "/api/v1/releases/" + second + "/restore", key);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(latestVersion(), "2.0");
  // The bytes are still there after the way out and back, so withdrawing must not touch the
  // artifact.
  EXPECT_EQ(BodyOf(call("GET", "/api/v1/releases/" + second + "/download", key)), "two");

  // A withdrawn release can be deleted too.
  ASSERT_EQ(call("POST", "/api/v1/releases/" + second + "/withdraw", key).Status(), 200);
  w = call("DELETE", "/api/v1/releases/" + second, key);
  EXPECT_EQ(w.Status(), 204);
  EXPECT_EQ(BodyOf(w), "");
  // The file of version 2.0 is gone with its row. Only regular files are listed, so an empty
  // directory left behind would not show.
  EXPECT_EQ(filesBelow(artifacts()), std::vector<std::string>{"acme/1.0/app.zip"});
  EXPECT_EQ(releaseCount(), 1);
  // Tries both methods on two targets: the id of the deleted release, which is well formed but
  // finds nothing and gives a 404, and abc, which is no id at all and gives a 400.
  for (const char* method : {"DELETE", "POST"}) {
    SCOPED_TRACE(method);
    w = call(method, "/api/v1/releases/" + second + (std::string_view(method) == "POST" ? "/restore" : ""), key);
    EXPECT_EQ(w.Status(), 404);
    EXPECT_EQ(BodyOf(w), errorBody("resource not found"));
    w = call(method, std::string("/api/v1/releases/abc") + (std::string_view(method) == "POST" ? "/withdraw" : ""),
             key);
    EXPECT_EQ(w.Status(), 400);
    EXPECT_EQ(BodyOf(w), errorBody("invalid release id"));
  }
  EXPECT_EQ(latestVersion(), "1.0");

  // The version can be published again, and the admin page names the key that did.
  EXPECT_EQ(publish("acme", key, {{"version", "2.0"}}, "two again").Status(), 201);
  // The page belongs to the admin side and is asked for with a signed-in session, not with the API
  // key.
  app.SignIn();
  w = app.Get("/admin/projects/1");
  ASSERT_EQ(w.Status(), 200);
  EXPECT_NE(BodyOf(w).find("by API key ci <code>tdwl_"), std::string::npos);
}

// Makes each kind of write, some of them twice, and compares the trail with a fixed list. A call
// that changes nothing must not add a row, which the equal lengths prove.
TEST_F(ClientWriteTest, EveryWriteIsInTheTrailWithTheKeyAsActor) {
  // The whole result is kept and not just the raw key, because the id, the prefix and the hash are
  // compared below.
  const apikeys::CreateResult key = createKey(app, db::ScopeMode::AllProjects, kAll);
  const std::string& raw = key.RawKey;
  ASSERT_EQ(call("PUT", "/api/v1/projects/acme", raw, R"({"name":"Acme"})").Status(), 201);
  ASSERT_EQ(call("PUT", "/api/v1/projects/acme", raw, R"({"name":"Acme App"})").Status(), 200);
  ASSERT_EQ(call("PUT", "/api/v1/projects/acme", raw, R"({"name":"Acme App"})").Status(), 200);  // no change
  ASSERT_EQ(call("PUT", "/api/v1/projects/acme", raw, R"({"name":"Acme App","is_active":false})").Status(), 200);
  // Changes the name and the active state in one call, which has to give two rows: project.update
  // and then project.restore. The next call likewise gives project.create and project.archive.
  ASSERT_EQ(call("PUT", "/api/v1/projects/acme", raw, R"({"name":"Acme","is_active":true})").Status(), 200);
  ASSERT_EQ(call("PUT", "/api/v1/projects/hidden", raw, R"({"name":"Hidden","is_active":false})").Status(), 201);
  const web::Response published = publish("acme", raw, {{"version", "1.0"}}, "one");
  ASSERT_EQ(published.Status(), 201) << BodyOf(published);
  ASSERT_EQ(publish("acme", raw, {{"version", "1.0"}}, "one").Status(), 200);  // a retry stores nothing
  const std::int64_t releaseID = parsed(published)["release"]["id"].get<std::int64_t>();
  const std::string release = "/api/v1/releases/" + std::to_string(releaseID);
  ASSERT_EQ(call("POST", release + "/withdraw", raw).Status(), 200);
  ASSERT_EQ(call("POST", release + "/withdraw", raw).Status(), 200);  // no change
  ASSERT_EQ(call("POST", release + "/restore", raw).Status(), 200);
  ASSERT_EQ(call("DELETE", release, raw).Status(), 204);

  const std::int64_t acme = app.Store().Projects.GetBySlug(ctx, "acme")->ID;
  const std::int64_t hidden = app.Store().Projects.GetBySlug(ctx, "hidden")->ID;
  // In the order of the calls above. The summaries are compared in part, so other members may
  // stand beside those given here.
  const struct {
    std::string action;
    std::int64_t target;
    std::string summary;  // a part of it
  } want[] = {
      {"project.create", acme, R"({"name":"Acme","slug":"acme"})"},
      {"project.update", acme, R"({"name":{"from":"Acme","to":"Acme App"}})"},
      {"project.archive", acme, R"({"slug":"acme"})"},
      {"project.update", acme, R"({"name":{"from":"Acme App","to":"Acme"}})"},
      {"project.restore", acme, R"({"slug":"acme"})"},
      {"project.create", hidden, R"({"name":"Hidden","slug":"hidden"})"},
      {"project.archive", hidden, R"({"slug":"hidden"})"},
      {"release.upload", releaseID, R"("project":"acme","version":"1.0")"},
      {"release.withdraw", releaseID, R"("project":"acme","version":"1.0")"},
      {"release.restore", releaseID, R"("project":"acme","version":"1.0")"},
      {"release.delete", releaseID, R"("project":"acme","version":"1.0")"},
  };
  auto trail = app.Store().AuditLogs.List(ctx, {}, 100);
  ASSERT_TRUE(trail) << trail.error().Message();
  std::vector<db::AuditLog> entries(trail->Entries.rbegin(), trail->Entries.rend());  // oldest first
  // Creating the key may leave entries of its own in the trail; they are taken out so that just
  // the writes made with the key are left.
  std::erase_if(entries, [](const db::AuditLog& e) { return e.Action.starts_with("api_key."); });
  // An ASSERT, because the loop uses the same index for want and would read past its end if there
  // were more entries.
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const db::AuditLog& got = entries[i];
    SCOPED_TRACE(want[i].action + " " + got.Summary);
    EXPECT_EQ(got.Action, want[i].action);
    EXPECT_EQ(got.TargetID, want[i].target);
    EXPECT_NE(got.Summary.find(want[i].summary), std::string::npos);
    EXPECT_EQ(got.ActorAPIKeyID, key.APIKey.ID);
    EXPECT_EQ(got.ActorKeyPrefix, key.APIKey.KeyPrefix);
    // The actor is either a user or a key: with the key named, the user fields have to stay empty.
    EXPECT_EQ(got.ActorUserID, std::nullopt);
    EXPECT_EQ(got.ActorEmail, "");
    EXPECT_EQ(got.ClientAddr, "192.0.2.10");
  }
  // Nothing of the key beyond its prefix, in any row.
  std::string everything;
  // Joins the text columns of all rows into one string to search. In SQLite || gives NULL as soon
  // as one part is NULL, and group_concat skips such a row, so a column that can be NULL would
  // hide the row from the search.
  const char* const everyText =
      "SELECT group_concat(actor_email || actor_key_prefix || action || target_type || summary || client_addr, ' ') "
      "FROM audit_logs";
  (void)app.Store().DB->QueryRowContext(ctx, everyText).Scan(everything);
  // Shows that the search finds something that is there; without it, an empty result would pass
  // the checks below.
  ASSERT_NE(everything.find(key.APIKey.KeyPrefix), std::string::npos);
  // An empty string is found in every text, so an empty hash would make the last check fail for
  // the wrong reason.
  ASSERT_FALSE(key.APIKey.KeyHash.empty());
  EXPECT_EQ(everything.find(raw), std::string::npos);
  // Looks for the part after the prefix on its own, in case an entry held the rest of the key
  // without its beginning.
  EXPECT_EQ(everything.find(raw.substr(key.APIKey.KeyPrefix.size())), std::string::npos);
  EXPECT_EQ(everything.find(key.APIKey.KeyHash), std::string::npos);
}

TEST_F(ClientWriteTest, AWriteWhoseAuditEntryCannotBeWrittenIsStillMade) {
  project("Acme", "acme");
  const std::string key = newKey(app, db::ScopeMode::AllProjects, kAll);
  const web::Response published = publish("acme", key, {{"version", "1.0"}}, "one");
  ASSERT_EQ(published.Status(), 201);
  const std::int64_t releaseID = parsed(published)["release"]["id"].get<std::int64_t>();
  const std::string release = "/api/v1/releases/" + std::to_string(releaseID);
  ASSERT_EQ(call("POST", release + "/withdraw", key).Status(), 200);
  const auto entries = [&] {
    std::int64_t n = -1;
    EXPECT_TRUE(app.Store().DB->QueryRowContext(ctx, "SELECT count(*) FROM audit_logs").Scan(n));
    return n;
  };
  // Taken before the trigger exists, since the calls above have written entries of their own.
  const std::int64_t before = entries();
  // From here on SQLite refuses each insert into audit_logs, while the other tables can still be
  // written.
  exec("CREATE TRIGGER audit_refused BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, 'audit refused'); END");

  // The order matters: the release withdrawn above is restored before it is deleted. The last row
  // repeats the name set by the second, so it changes the active state alone and stands for a
  // single action.
  const struct {
    const char* action;
    int status;
    // Held as a function, so that the request is made inside the loop, in the order of the table,
    // and its log line can be looked for right afterwards.
    std::function<web::Response()> call;
  } writes[] = {
      {"project.create", 201, [&] { return call("PUT", "/api/v1/projects/other", key, R"({"name":"Other"})"); }},
      {"project.update", 200, [&] { return call("PUT", "/api/v1/projects/acme", key, R"({"name":"Renamed"})"); }},
      {"release.upload", 201,
       [&] {
         return publish("acme", key, {{"version", "2.0"}}, "two");
       }},
      {"release.restore", 200, [&] { return call("POST", release + "/restore", key); }},
      {"release.delete", 204, [&] { return call("DELETE", release, key); }},
      {"project.archive", 200,
       [&] { return call("PUT", "/api/v1/projects/acme", key, R"({"name":"Renamed","is_active":false})"); }},
  };
  for (const auto& c : writes) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(c.call().Status(), c.status);
    EXPECT_NE(app.Log().Text().find(std::string("level=ERROR msg=\"audit log write failed\" action=") + c.action +
                                    " error=\"write audit log: insert audit log: audit refused\""),
              std::string::npos)
        << app.Log().Text();
  }
  const auto acme = app.Store().Projects.GetBySlug(ctx, "acme");
  ASSERT_TRUE(acme) << acme.error().Message();
  EXPECT_EQ(acme->Name, "Renamed");
  EXPECT_FALSE(acme->IsActive);
  EXPECT_TRUE(app.Store().Projects.GetBySlug(ctx, "other"));
  EXPECT_EQ(releaseCount(), 1);
  EXPECT_FALSE(app.Store().Releases.GetByID(ctx, releaseID));
  // Version 1.0 was deleted with its file, and the upload made after the trigger is the one that
  // is left.
  EXPECT_EQ(filesBelow(artifacts()), std::vector<std::string>{"acme/2.0/app.zip"});
  EXPECT_EQ(entries(), before);
}

// The server's side of a loopback connection from the client port: the bytes
// the kernel received on it and the part of them the server has not read.
struct serverSocket {
  // TCP's own count over the life of the connection, headers included. Taking Unread from it gives
  // the bytes the server has read.
  std::uint64_t Received = 0;
  int Unread = 0;
};

// The server runs in this process, so its end of the connection is among the process's own
// descriptors and can be found by its two ports. Gives nothing when no descriptor fits, or when
// the kernel does not answer one of the queries.
std::optional<serverSocket> serverSideOf(int serverPort, int clientPort) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // Each entry of this directory is named by a descriptor number.
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    // getsockname fails on files, pipes and anything else that is no socket, and the family test
    // leaves out sockets that are not IPv4.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
    len = sizeof peer;
    // A listening socket has the server's port too, but no peer, and so drops out here.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // Both ports have to match in this order, since the client's end is in the same process and
    // has the same two the other way round.
    if (ntohs(local.sin_port) != serverPort || ntohs(peer.sin_port) != clientPort) continue;
    // The client may still be sending: the two counts are one reading only when
    // no byte arrived between them. The server is not reading meanwhile, so a
    // window that fills up settles them; the last reading bounds what was read.
    serverSocket s;
    // The number of tries is bounded, so that a client that never stops sending cannot hold the
    // test here.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      tcp_info before{}, after{};
      len = sizeof before;
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &before, &len) != 0) return std::nullopt;
      if (::ioctl(fd, FIONREAD, &s.Unread) != 0) return std::nullopt;
      len = sizeof after;
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &after, &len) != 0) return std::nullopt;
      // Taken from the later reading. If 100 bytes had arrived with 40 unread and 10 more came in
      // after that count, the difference would be 110 - 40 = 70 instead of 60: too high but never
      // too low, which is the right side for an upper limit.
      s.Received = after.tcpi_bytes_received;
      if (before.tcpi_bytes_received == after.tcpi_bytes_received) break;
    }
    return s;
  }
  return std::nullopt;
}

// The kernel picks the client's port, which is why it has to be asked for. On failure the address
// stays zero and so does the result, a port no connection has.
int localPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Announces large uploads that must be refused and goes on sending like a client that does not
// wait. A real connection is needed, because only the socket tells how much of the body the server
// took before it answered.
TEST(RefusedUploads, AreAnsweredBeforeTheirBodyIsReadAndEndTheConnection) {
  // Four requests pass the rate limit; the fifth is refused by it.
  AdminApp app({{"APP_CLIENT_RATE_LIMIT_BURST", "4"},
                {"APP_CLIENT_RATE_LIMIT_PER_MINUTE", "1"},
                {"MAX_UPLOAD_BYTES", std::to_string(100 << 20)}});
  ASSERT_TRUE(app.Store().Projects.Create(ctx, {"Acme", "acme", ""}));
  ASSERT_TRUE(app.Store().Projects.Create(ctx, {"Hidden", "hidden", ""}));
  // The deny list names id 2, which is the project "hidden", the second one made in this fresh
  // store. The key may upload to "acme" but cannot see the other.
  const std::string uploader = newKey(app, db::ScopeMode::ProjectDenyList, {.upload = true}, {2});
  const std::string reader = newKey(app, db::ScopeMode::AllProjects, {.download = true});

  // What the server had read of each connection when its answer was ready.
  std::mutex mu;
  // Keyed by the client's port, which tells the connections apart. The server fills it while the
  // test reads it from its own thread, so every access holds mu.
  std::map<int, serverSocket> atAnswer;
  // Known only once the server listens, so the handler takes it by reference. It is set before the
  // first client connects.
  int serverPort = 0;
  web::ServerOptions options;
  options.SpoolDir = app.SpoolDir().string();
  // Longer than the 20 seconds the client waits, so a server that gives up on a slow body cannot
  // be what ends a case.
  options.BodyIdleTimeout = std::chrono::seconds(30);
  testing::TestServer server(
      [&](web::Response& w, web::Request& r) {
        app.Handler()(w, r);
        // The port is whatever follows the last colon of the address.
        const int clientPort = std::stoi(r.RemoteAddr.substr(r.RemoteAddr.rfind(':') + 1));
        if (auto s = serverSideOf(serverPort, clientPort)) {
          const std::lock_guard lock(mu);
          atAnswer[clientPort] = *s;
        }
      },
      options);
  serverPort = server.Port();

  // 50 MiB stays under the configured 100 MiB, so the length is no reason for a refusal; the one
  // case that tests the length declares 200 MiB.
  constexpr std::int64_t kFifty = 50 << 20;
  // The order matters: the first four requests use up the burst of 4, refused or not, and at one
  // request a minute the fifth finds nothing left. A new case would have to raise the burst or go
  // after the rate limit.
  const struct {
    const char* name;
    std::string slug;
    std::optional<std::string> key;
    std::int64_t length;
    int status;
    std::string error;
  } cases[] = {
      {"no key", "acme", std::nullopt, kFifty, 401, "missing bearer api key"},
      {"no upload permission", "acme", reader, kFifty, 403, "api key permission denied"},
      {"a hidden project", "hidden", uploader, kFifty, 404, "project not found"},
      {"a declared length over the limit", "acme", uploader, 200 << 20, 413, "upload exceeds the configured limit"},
      {"the rate limit", "acme", uploader, kFifty, 429, "rate limit exceeded"},
  };
  const std::string chunk(64 << 10, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HttpClient client(server.Port(), std::chrono::seconds(20));
    // Written by hand, so that Content-Length can announce a body that is never sent in full.
    std::string head = "POST /api/v1/projects/" + c.slug +
                       "/releases HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(testing::kMultipartType) +
                       "\r\nContent-Length: " + std::to_string(c.length) + "\r\n";
    if (c.key) head += "Authorization: Bearer " + *c.key + "\r\n";
    head += "\r\n";
    ASSERT_TRUE(client.Send(head));
    // Send the body as a client that does not wait would, until the answer comes or the connection takes no more.
    std::int64_t sent = 0;
    for (;;) {
      // Waits for both directions: room to send more, or the first bytes of the answer.
      pollfd pfd{client.Fd(), POLLIN | POLLOUT, 0};
      ASSERT_GT(::poll(&pfd, 1, 20'000), 0);
      // An answer that has begun to arrive ends the sending even when there is still room for
      // more.
      if ((pfd.revents & POLLIN) != 0 || sent >= c.length) break;
      // MSG_NOSIGNAL turns a connection closed by the server into an error, where a SIGPIPE would
      // end the whole test process. MSG_DONTWAIT keeps a full buffer from blocking, so the loop
      // can go back to watching for the answer.
      const ssize_t n = ::send(client.Fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += n;
      // Any other error, such as a reset by a server that has already closed, only ends the
      // sending; whatever answer arrived is still read below.
      if (n < 0 && errno != EAGAIN) break;
      if (n < 0) {
        // The connection takes no more. The server is not reading the body, so room to write may
        // never come back, and the wait is for the answer alone.
        pollfd in{client.Fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&in, 1, 20'000), 1) << "no answer while the connection is full";
      }
    }
    auto answer = client.ReadResponse();
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->Status, c.status);
    EXPECT_EQ(answer->Body, errorBody(c.error));
    EXPECT_EQ(answer->Header.Get("Connection"), "close");
    // The header only announces the end of the connection; this checks that the server really
    // closes it, though most of the body is outstanding.
    EXPECT_TRUE(client.WaitClosed(std::chrono::seconds(5)));
    EXPECT_LT(sent, c.length) << "the answer came before the body was sent";

    // Asked for while the client's socket is still open; this is the number under which the
    // handler stored its reading.
    const int port = localPort(client.Fd());
    const std::lock_guard lock(mu);
    // operator[] would add an entry of zeros for a port it does not know, and the check below
    // would then pass without any measurement.
    ASSERT_TRUE(atAnswer.contains(port));
    const std::uint64_t read = atAnswer[port].Received - static_cast<std::uint64_t>(atAnswer[port].Unread);
    // The server's count includes the request head, which is taken off: with a head of 300 bytes
    // and 4096 read, 3796 belong to the body. The comparison comes first because the numbers are
    // unsigned and a negative difference would wrap to a huge one.
    const std::uint64_t bodyRead = read > head.size() ? read - head.size() : 0;
    // One header read of the connection (4 KiB) at most; the body reader was never asked for a byte.
    EXPECT_LE(bodyRead, 4096u) << "sent " << sent << ", server read " << read;
    std::cout << c.name << ": client sent " << sent << " body bytes before the answer; the server had received "
              << atAnswer[port].Received << " and read " << read << " bytes (" << bodyRead << " of the body)\n";
  }
  // Neither the spool nor the artifact directory may hold anything of the five refused uploads.
  EXPECT_EQ(filesBelow(app.SpoolDir()), std::vector<std::string>{});
  EXPECT_EQ(filesBelow(app.Config().ArtifactsDir), std::vector<std::string>{});
}

}  // namespace
}  // namespace tidewell::http
