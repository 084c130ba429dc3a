// The audit trail through the real route table: what an admin session writes
// to it, what it never holds, and the page that lists it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "auth/service.h"
#include "base/codec.h"
#include "base/crypto.h"
#include "db/audit_logs.h"
#include "support/admin_app.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;

const base::Context ctx = base::Context::Background();

// The password AdminApp::SignIn gives its user.
constexpr std::string_view kPassword = "correct-horse-battery";

// Every entry, oldest first.
std::vector<db::AuditLog> trail(const AdminApp& app) {
  // The limit of 1000 lets a whole test session come back in one call. List answers newest first,
  // so the result is reversed to match the order of the requests.
  auto page = app.Store().AuditLogs.List(ctx, {}, 1000);
  EXPECT_TRUE(page) << page.error().Message();
  // A failed listing gives an empty vector, so the caller fails on its size check instead of
  // reading a missing page.
  std::vector<db::AuditLog> entries = page ? page->Entries : std::vector<db::AuditLog>{};
  std::reverse(entries.begin(), entries.end());
  return entries;
}

// Every column of the entry as one text.
std::string columns(const db::AuditLog& e) {
  // Unset ids show as "-". A column added to db::AuditLog has to be added here too, or the search
  // for secrets does not cover it.
  return std::to_string(e.ID) + " " + (e.ActorUserID ? std::to_string(*e.ActorUserID) : "-") + " " + e.ActorEmail +
         " " + (e.ActorAPIKeyID ? std::to_string(*e.ActorAPIKeyID) : "-") + " " + e.ActorKeyPrefix + " " + e.Action +
         " " + e.TargetType + " " + (e.TargetID ? std::to_string(*e.TargetID) : "-") + " " + e.Summary + " " +
         e.ClientAddr;
}

std::int64_t idAtEnd(std::string_view location) {
  // The digits must be followed by the end or a query, so both "/admin/tags/12" and
  // "/admin/tags/12?x=1" give 12. Without a match the result is 0.
  static const std::regex id(R"(/(\d+)(\?|$))");
  std::cmatch m;
  if (!std::regex_search(location.begin(), location.end(), m, id)) return 0;
  return std::stoll(m[1]);
}

// Runs one admin session from a refused sign-in to sign-out, then compares the whole trail with
// the want table and searches every entry and the application log for the secrets gathered on the
// way. Some requests are repeated although they change nothing, to show that they add no entry.
// The order of the requests is the order of the table, so a new request needs its row at the same
// place.
TEST(AuditTrail, AnAdminSessionRecordsEveryChangeAndNoSecret) {
  AdminApp app;
  std::vector<std::string> secrets = {std::string(kPassword), "wrong-horse-battery"};
  app.Get("/admin/login");
  // The token is read again after sign-in and after sign-out, so the values in use at each stage
  // are all searched for.
  secrets.push_back(app.CSRFToken());
  // A password typed into the email field.
  ASSERT_EQ(app.Post("/admin/login", {{"email", std::string(kPassword)}, {"password", "x"}}).Status(), 401);
  // This follows the refused attempt, which is why the expected trail starts with
  // auth.sign_in_failed.
  const db::User user = app.SignIn();
  const std::string session = app.Cookies()[app.Config().SessionCookieName];
  ASSERT_FALSE(session.empty());
  secrets.push_back(session);
  // The hash is searched for as well as the cookie value, because the trail must hold neither form
  // of the session.
  secrets.push_back(auth::hashSessionToken(session));
  secrets.push_back(app.CSRFToken());

  // A form that succeeds answers with a redirect, hence the default of 303. A mismatch is reported
  // with the path and body but does not end the test.
  auto post = [&](const std::string& path, const testing::FormFields& fields, int want = 303) {
    const web::Response w = app.Post(path, fields);
    EXPECT_EQ(w.Status(), want) << path << ": " << BodyOf(w);
    return w;
  };
  // The slug is left empty for the server to derive. The update that follows sends "desk-app", and
  // its summary lists only the name as changed, so the derived slug must already be "desk-app".
  const std::int64_t project = idAtEnd(
      post("/admin/projects", {{"name", "Desk App"}, {"slug", ""}, {"description", ""}}).Header().Get("Location"));
  const std::string projectPath = "/admin/projects/" + std::to_string(project);
  post(projectPath, {{"name", "Desk App 2"}, {"slug", "desk-app"}, {"description", ""}});
  post(projectPath + "/archive", {{"state", "archive"}});
  post(projectPath + "/archive", {{"state", "restore"}});
  const std::int64_t tag =
      idAtEnd(post("/admin/tags", {{"name", "Beta"}, {"slug", ""}, {"description", ""}}).Header().Get("Location"));
  const std::string tagPath = "/admin/tags/" + std::to_string(tag);
  post(tagPath, {{"name", "Beta"}, {"slug", "beta"}, {"description", "Early builds"}});
  post(projectPath + "/tags", {{"tag_id", std::to_string(tag)}});
  post(projectPath + "/tags", {{"tag_id", std::to_string(tag)}});  // attached already: no entry
  post(projectPath + "/tags/" + std::to_string(tag) + "/detach", {});
  post(projectPath + "/tags/" + std::to_string(tag) + "/detach", {});  // gone already: no entry
  post(tagPath + "/delete", {});

  const testing::FormFields keyForm = {{"name", "CI"}, {"scope_mode", "all_projects"}, {"can_download", "1"}};
  // Expects 200 and no redirect, because this response itself carries the raw key that the
  // expression below takes from the page.
  const web::Response created = post("/admin/api-keys", keyForm, 200);
  std::smatch raw;
  const std::string createdPage = BodyOf(created);
  ASSERT_TRUE(std::regex_search(createdPage, raw, std::regex(R"(id="raw-key">([^<]+)</code>)")));
  // The session has created a single key, so the first one in the list is the right one.
  const std::int64_t key = app.Store().APIKeys.List(ctx)->front().APIKey.ID;
  secrets.push_back(raw[1]);
  // 17 is the length of a prefix such as tdwl_abcdefghijkl: 5 characters, then 12. The rest is
  // searched for on its own, since a cut-off key would escape a search for the whole one.
  secrets.push_back(std::string(raw[1]).substr(17));  // the part after the shown prefix
  secrets.push_back(base::Sha256Hex(std::string(raw[1])));
  const std::string keyPath = "/admin/api-keys/" + std::to_string(key);
  // The same form plus one permission, so that the update changes nothing else and its summary
  // holds only "permissions".
  testing::FormFields upload = keyForm;
  upload.emplace_back("can_upload", "1");
  post(keyPath, upload);
  post(keyPath + "/activate", {{"state", "revoke"}});
  post(keyPath + "/activate", {{"state", "activate"}});

  // The multipart body is sent through Do and names its csrf_token field itself, unlike the plain
  // form posts around it.
  const web::Response uploaded = app.Do("POST", projectPath + "/releases",
                                        testing::MultipartBody({{"csrf_token", app.CSRFToken()}, {"version", "1.0"}},
                                                               "artifact", "app.zip", "application/zip", "zip bytes"),
                                        std::string(testing::kMultipartType));
  ASSERT_EQ(uploaded.Status(), 303) << BodyOf(uploaded);
  // The project has just this one release, so the first in the list is the one uploaded.
  const std::int64_t release = app.Store().Releases.ListByProjectID(ctx, project)->front().Release.ID;
  const std::string releasePath = projectPath + "/releases/" + std::to_string(release);
  post(releasePath + "/withdraw", {});
  post(releasePath + "/withdraw", {});  // withdrawn already: no entry
  post(releasePath + "/restore", {});
  post(releasePath + "/notes", {{"release_notes", "Fixes the sync bug."}});
  post(releasePath + "/notes", {{"release_notes", "  Fixes the sync bug.\n"}});  // the same once trimmed: no entry
  post(releasePath + "/delete", {});
  post("/admin/logout", {});
  // Signing out ends the session, so the login page is fetched again before its token is read and
  // the last sign-in is tried.
  app.Get("/admin/login");
  secrets.push_back(app.CSRFToken());
  ASSERT_EQ(app.Post("/admin/login", {{"email", "ops@example.com"}, {"password", "wrong-horse-battery"}}).Status(),
            401);

  // The two refused sign-ins differ in their target. The first gives an email that belongs to no
  // user, so no id is recorded; the last gives the address of an existing user, whose id becomes
  // the target while the actor stays empty. Deleted tags and releases are still expected under
  // their old ids.
  const struct {
    const char* action;
    const char* targetType;
    std::optional<std::int64_t> targetID;
    bool byUser;  // false: nobody, as for a refused sign-in
  } want[] = {
      {"auth.sign_in_failed", "user", std::nullopt, false},
      {"auth.sign_in", "user", user.ID, true},
      {"project.create", "project", project, true},
      {"project.update", "project", project, true},
      {"project.archive", "project", project, true},
      {"project.restore", "project", project, true},
      {"tag.create", "tag", tag, true},
      {"tag.update", "tag", tag, true},
      {"project.tag.attach", "project", project, true},
      {"project.tag.detach", "project", project, true},
      {"tag.delete", "tag", tag, true},
      {"api_key.create", "api_key", key, true},
      {"api_key.update", "api_key", key, true},
      {"api_key.revoke", "api_key", key, true},
      {"api_key.activate", "api_key", key, true},
      {"release.upload", "release", release, true},
      {"release.withdraw", "release", release, true},
      {"release.restore", "release", release, true},
      {"release.update", "release", release, true},
      {"release.delete", "release", release, true},
      {"auth.sign_out", "user", user.ID, true},
      {"auth.sign_in_failed", "user", user.ID, false},
  };
  const std::vector<db::AuditLog> entries = trail(app);
  // Must stop the test on a mismatch, because the loop uses one index for both lists. An entry
  // written by one of the repeated requests also shows up here.
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const db::AuditLog& e = entries[i];
    SCOPED_TRACE(std::to_string(i) + " " + want[i].action);
    EXPECT_EQ(e.Action, want[i].action);
    EXPECT_EQ(e.TargetType, want[i].targetType);
    EXPECT_EQ(e.TargetID, want[i].targetID);
    EXPECT_EQ(e.ActorUserID, want[i].byUser ? std::optional(user.ID) : std::nullopt);
    EXPECT_EQ(e.ActorEmail, want[i].byUser ? "ops@example.com" : "");
    EXPECT_FALSE(e.ActorAPIKeyID);
    EXPECT_EQ(e.ClientAddr, "192.0.2.10");
  }
  // The indexes are rows of the want table: 3 is project.update, 12 is api_key.update and 18 is
  // release.update. Inserting a row above them shifts these numbers.
  EXPECT_EQ(entries[3].Summary, R"({"name":{"from":"Desk App","to":"Desk App 2"}})");
  EXPECT_EQ(entries[12].Summary, R"({"permissions":{"from":["can_download"],"to":["can_download","can_upload"]}})");
  EXPECT_EQ(entries[18].Summary, R"({"project_id":)" + std::to_string(project) +
                                     R"(,"project":"desk-app","version":"1.0","build":"",)"
                                     R"("release_notes":{"from":"","to":"Fixes the sync bug."}})");

  const std::string log = app.Log().Text();
  for (const std::string& secret : secrets) {
    // An empty string is found in every text and a short one may match by chance, so a secret that
    // was not read properly fails here with a clear cause and not as a false find.
    ASSERT_GE(secret.size(), 16u) << secret;
    SCOPED_TRACE(secret);
    for (const db::AuditLog& e : entries) EXPECT_EQ(columns(e).find(secret), std::string::npos) << columns(e);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

// Breaks the trail in two ways: without the table both reads and writes fail, while the trigger
// refuses only the inserts. In both cases the admin's request has to succeed and the lost entry
// has to be reported in the log.
TEST(AuditTrail, ABrokenTrailNeverStopsAnAdminFromSigningInOrWorking) {
  const char* breakages[] = {
      "DROP TABLE audit_logs",
      "CREATE TRIGGER audit_refused BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, 'audit refused'); END",
  };
  for (const char* breakage : breakages) {
    SCOPED_TRACE(breakage);
    // Each breakage gets its own app, so the dropped table does not carry over to the trigger
    // case.
    AdminApp app;
    // The trail is broken before the sign-in, so that the sign-in's own entry is already one that
    // cannot be written.
    ASSERT_TRUE(app.Store().DB->ExecContext(ctx, breakage));
    app.SignIn();  // throws unless the sign-in redirects
    EXPECT_EQ(app.Get("/admin").Status(), 200) << "the session works";
    const web::Response created =
        app.Post("/admin/projects", {{"name", "Desk App"}, {"slug", ""}, {"description", ""}});
    EXPECT_EQ(created.Status(), 303) << BodyOf(created);
    // Looks the project up in the store, because the redirect alone would not show that the row
    // outlived the failed audit write.
    EXPECT_TRUE(app.Store().Projects.GetBySlug(ctx, "desk-app"));
    const std::string log = app.Log().Text();
    for (const char* action : {"auth.sign_in", "project.create"}) {
      EXPECT_NE(log.find(std::string("level=ERROR msg=\"audit log write failed\" action=") + action), std::string::npos)
          << log;
    }
  }
}

// Gives each test a signed-in app of its own, with helpers that write entries straight to the
// store and read ids and links back out of the HTML. The sign-in writes an entry itself, so the
// trail is never empty at the start: newest relies on that, and tests that list everything must
// count that entry.
class AuditPageTest : public ::testing::Test {
 protected:
  AuditPageTest() : user(app.SignIn()) {}

  std::int64_t add(const db::CreateAuditLogParams& params) {
    auto created = app.Store().AuditLogs.Create(ctx, params);
    EXPECT_TRUE(created) << created.error().Message();
    // 0 after a failed insert lets the test run on; the failure has already been reported with its
    // message.
    return created ? created->ID : 0;
  }

  std::string page(const std::string& query, int want = 200) {
    const web::Response w = app.Get("/admin/audit" + query);
    EXPECT_EQ(w.Status(), want) << query << ": " << BodyOf(w);
    return BodyOf(w);
  }

  // Goes straight to the store and leaves no entry in the trail: FiltersByActorActionOrTarget
  // calls newest after it and still expects the sign-in.
  base::Result<db::APIKey> createKey() {
    db::CreateAPIKeyParams params;
    params.Name = "CI";
    params.KeyPrefix = "tdwl_abcdefghijkl";
    params.KeyHash = "hash";
    params.ScopeMode = {db::ScopeMode::AllProjects};
    params.CanDownload = true;
    params.IsActive = true;
    return app.Store().APIKeys.Create(ctx, params);
  }

  // The id of the newest entry.
  std::int64_t newest() { return app.Store().AuditLogs.List(ctx, {}, 1)->Entries.front().ID; }

  // The entry ids the page lists, in order.
  static std::vector<std::int64_t> listed(const std::string& body) {
    // Ties the tests to the row markup; if the attribute changes, the pages seem to list nothing.
    static const std::regex row(R"re(<tr data-entry="(\d+)">)re");
    std::vector<std::int64_t> ids;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator(); ++it) {
      ids.push_back(std::stoll((*it)[1]));
    }
    return ids;
  }

  static std::string href(const std::string& body, const std::string& id) {
    std::smatch m;
    // Finds the link only when href comes directly before id and id is the last attribute.
    // Otherwise the result is "", which then fails the caller's comparison.
    if (!std::regex_search(body, m, std::regex("<a [^>]*href=\"([^\"]+)\" id=\"" + id + "\">"))) return "";
    // In HTML the "&" between parameters is written as "&amp;"; undoing that gives an address that
    // can be compared and requested.
    return std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
  }

  // Must stay above user: members are initialised in the order of their declaration, and the
  // constructor signs in through app to get the user.
  AdminApp app;
  db::User user;  // its sign-in is the first entry
};

// Writes the page size plus 9 entries on top of the sign-in. With a page size of 50 that makes 60,
// so the first page is full and the second holds the remaining 10.
TEST_F(AuditPageTest, PagesOfFiftyNewestFirst) {
  std::vector<std::int64_t> ids = {newest()};
  for (int i = 0; i < db::kAuditLogPageSize + 9; ++i) {
    ids.push_back(add({.ActorUserID = user.ID,
                       .ActorEmail = user.Email,
                       .Action = "project.update",
                       .TargetType = "project",
                       .TargetID = 7,
                       .ClientAddr = "192.0.2.10"}));
  }
  // The ids were gathered oldest first, while the page lists the newest first.
  std::reverse(ids.begin(), ids.end());

  const std::string first = page("");
  EXPECT_EQ(listed(first), std::vector<std::int64_t>(ids.begin(), ids.begin() + db::kAuditLogPageSize));
  EXPECT_NE(first.find("<header class=\"site-header\" data-section=\"audit\">"), std::string::npos);
  EXPECT_EQ(first.find("Newest entries"), std::string::npos);
  const std::string older = href(first, "audit-older");
  // The cursor is the id of the last entry shown and is itself excluded: the second page begins
  // with the entry after it, so nothing is repeated or skipped.
  EXPECT_EQ(older, "/admin/audit?before=" + std::to_string(ids[db::kAuditLogPageSize - 1]));

  // page puts the path in front again, so only the query part of the link is passed on.
  const std::string second = page(older.substr(std::string("/admin/audit").size()));
  EXPECT_EQ(listed(second), std::vector<std::int64_t>(ids.begin() + db::kAuditLogPageSize, ids.end()));
  // The last page has no older link but does lead back to the newest; the first page is the other
  // way round.
  EXPECT_EQ(second.find("audit-older"), std::string::npos);
  EXPECT_NE(second.find("href=\"/admin/audit\">Newest entries</a>"), std::string::npos);
}

// Sets up four entries: the sign-in, two by the user on projects 7 and 8, and one by the key on a
// release. They differ in actor, action and target, so each filter selects its own subset.
TEST_F(AuditPageTest, FiltersByActorActionOrTarget) {
  auto key = createKey();
  ASSERT_TRUE(key) << key.error().Message();
  const std::int64_t signIn = newest();
  const std::int64_t created = add({.ActorUserID = user.ID,
                                    .ActorEmail = user.Email,
                                    .Action = "project.create",
                                    .TargetType = "project",
                                    .TargetID = 7});
  const std::int64_t uploaded = add({.ActorAPIKeyID = key->ID,
                                     .ActorKeyPrefix = key->KeyPrefix,
                                     .Action = "release.upload",
                                     .TargetType = "release",
                                     .TargetID = 3});
  const std::int64_t updated = add({.ActorUserID = user.ID,
                                    .ActorEmail = user.Email,
                                    .Action = "project.update",
                                    .TargetType = "project",
                                    .TargetID = 8});
  const std::string actorUser = "user:" + std::to_string(user.ID);
  const std::string actorKey = "key:" + std::to_string(key->ID);

  // The case with project.create and target 8 joins conditions that each match some entry, but no
  // entry meets them all, so an empty list shows that the conditions are combined with "and". The
  // case user:99 covers an actor outside the choices, and the one with empty values has to act
  // like no filter at all.
  const struct {
    std::string query;
    std::vector<std::int64_t> want;
    std::string selected;  // the option the form shows chosen
  } cases[] = {
      {"?action=project.update", {updated}, R"(<option value="project.update" selected>)"},
      {"?action=release.update", {}, R"(<option value="release.update" selected>)"},
      {"?actor=" + actorUser, {updated, created, signIn}, "<option value=\"" + actorUser + "\" selected>"},
      {"?actor=" + actorKey, {uploaded}, "<option value=\"" + actorKey + "\" selected>API key CI (tdwl_abcdefghijkl…)"},
      {"?target_type=project&target_id=7", {created}, R"(<option value="project" selected>)"},
      {"?target_type=release", {uploaded}, R"(<option value="release" selected>)"},
      {"?action=project.create&actor=" + actorUser + "&target_type=project&target_id=8", {}, "Nothing matches"},
      {"?actor=user:99", {}, R"(<option value="user:99" selected>user:99</option>)"},
      {"?action=&actor=&target_type=&target_id=",
       {updated, uploaded, created, signIn},
       R"(<option value="" selected>Any action)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string body = page(c.query);
    EXPECT_EQ(listed(body), c.want);
    EXPECT_NE(body.find(c.selected), std::string::npos);
  }

  // Each row links to the list of its actor, its action and its target, and to the target's page.
  const std::string all = page("");
  // These are pieces of the raw HTML, so "&" appears as "&amp;" and the actor is encoded the way
  // auditURL encodes it.
  for (const std::string& link : {"href=\"/admin/audit?actor=" + base::PercentEncode(actorKey, base::kFormEncoding) +
                                      "\"><code>tdwl_abcdefghijkl…</code></a>",
                                  std::string("href=\"/admin/audit?action=release.upload\""),
                                  std::string("href=\"/admin/audit?target_type=project&amp;target_id=8\">#8</a>"),
                                  std::string("href=\"/admin/projects/8\"")}) {
    EXPECT_NE(all.find(link), std::string::npos) << link;
  }
}

TEST_F(AuditPageTest, RefusesAQueryItCannotRead) {
  const struct {
    const char* query;
    const char* want;
  } cases[] = {
      {"?action=project.explode", "invalid audit action\n"},
      {"?actor=3", "invalid audit actor\n"},
      {"?actor=user:0", "invalid audit actor\n"},
      {"?actor=team:3", "invalid audit actor\n"},
      {"?target_type=session", "invalid audit target\n"},
      {"?target_id=7", "invalid audit target\n"},
      {"?target_type=project&target_id=-1", "invalid audit target\n"},
      {"?before=abc", "invalid audit cursor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Compares the whole body, so the response must be the plain message with its newline and no
    // HTML page around it.
    EXPECT_EQ(page(c.query, 400), c.want);
  }
}

// Puts markup into the email, the summary and the client address. The address begins with a quote
// and a bracket, which would close an attribute if it were written out unescaped.
TEST_F(AuditPageTest, ShowsStoredTextEscaped) {
  add({.ActorUserID = 5,
       .ActorEmail = "<b>@example.com",
       .Action = "tag.update",
       .TargetType = "tag",
       .TargetID = 2,
       .Summary = R"({"name":{"from":"<script>alert(1)</script>","to":"a&b"}})",
       .ClientAddr = "\"><img src=x>"});
  const std::string body = page("");
  // The fragments carry some of the stored text, such as "<b>@", so that a tag of the page's own
  // does not count as a match.
  for (const char* raw : {"<b>@", "<script>alert", "<img src=x>"}) EXPECT_EQ(body.find(raw), std::string::npos) << raw;
  EXPECT_NE(body.find("&lt;b&gt;@example.com"), std::string::npos);
  // The &quot; around each side comes from the JSON quotes that a change keeps, escaped along with
  // the stored text.
  EXPECT_NE(body.find("<dt>name</dt><dd>&quot;&lt;script&gt;alert(1)&lt;/script&gt;&quot; → &quot;a&amp;b&quot;</dd>"),
            std::string::npos);
}

// Checks that other admin pages build addresses this page understands. The key page has two links,
// because a key can be the target of an entry as well as its actor.
TEST_F(AuditPageTest, TheProjectTagAndKeyPagesLinkToTheirEntries) {
  auto project = app.Store().Projects.Create(ctx, {"Desk", "desk", ""});
  auto tag = app.Store().Tags.Create(ctx, {"Beta", "beta", ""});
  auto key = createKey();
  ASSERT_TRUE(project && tag && key);
  const std::string p = std::to_string(project->ID), t = std::to_string(tag->ID), k = std::to_string(key->ID);
  const struct {
    std::string page;
    std::string link;
    std::string want;
  } cases[] = {
      {"/admin/projects/" + p, "audit-link", "/admin/audit?target_type=project&target_id=" + p},
      {"/admin/tags/" + t, "audit-link", "/admin/audit?target_type=tag&target_id=" + t},
      {"/admin/api-keys/" + k, "audit-link", "/admin/audit?target_type=api_key&target_id=" + k},
      {"/admin/api-keys/" + k, "audit-actor-link", "/admin/audit?actor=key:" + k},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " " + c.link);
    const web::Response w = app.Get(c.page);
    ASSERT_EQ(w.Status(), 200);
    const std::string link = href(BodyOf(w), c.link);
    // A missing link comes back as "" and fails here, with the page and link id from the trace.
    EXPECT_EQ(link, c.want);
    // The link reads back as the filter it names.
    EXPECT_EQ(app.Get(link).Status(), 200);
  }
}

}  // namespace
}  // namespace tidewell::http
