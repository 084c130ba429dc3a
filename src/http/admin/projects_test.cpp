// The dashboard and the project pages through the real route table, as a
// signed-in admin.
#include "http/admin/projects.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/text.h"
#include "db/projects.h"
#include "db/releases.h"
#include "db/tags.h"
#include "support/admin_app.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;
using testing::FormFields;

// Sends requests through the route table of a signed-in app, checks the status, the Location
// header and the page text, and then reads the store directly to see what was really saved. Setup
// rows go straight into the store through the fixture's helpers, so a test does not depend on the
// handlers it is not checking. A form post that succeeds should answer 303 with a status code in
// the target's query, and several tests load that page to see its flash. This context serves the
// direct store calls; requests are made without it.
const base::Context ctx = base::Context::Background();

// GoogleTest builds a new fixture, and so a new app, for each TEST_F. The exact counts and the
// unused id 999 in the tests below rely on a store that starts without projects.
class AdminProjectsTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so app is ready although it is declared last.
  AdminProjectsTest() { app.SignIn(); }

  // Stores the slug exactly as given, with none of the cleaning the form post does, so a test can
  // set up the precise slug it wants to collide with. The check is EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  db::Project project(const std::string& name, const std::string& slug) {
    auto created = app.Store().Projects.Create(ctx, {name, slug, ""});
    EXPECT_TRUE(created) << created.error().Message();
    return *created;
  }
  db::Tag tag(const std::string& name) {
    auto created = app.Store().Tags.Create(ctx, {name, name, ""});
    EXPECT_TRUE(created) << created.error().Message();
    return *created;
  }
  // Inserts only the row; no artifact is written at StoragePath. A failed ASSERT leaves this
  // helper but not the calling test.
  void release(std::int64_t projectID, const std::string& version, bool active) {
    db::CreateReleaseParams params;
    params.ProjectID = projectID;
    params.Version = version;
    params.Filename = "app.bin";
    params.StoragePath = "p/" + version + "/app.bin";
    // 64 characters is the length of a SHA-256 digest in hex.
    params.ChecksumSHA256 = std::string(64, 'a');
    params.SizeBytes = 1;
    params.ContentType = "application/octet-stream";
    params.IsActive = active;
    auto created = app.Store().Releases.Create(ctx, params);
    ASSERT_TRUE(created) << created.error().Message();
  }
  // query is appended as it stands, so it must bring its own question mark. A status other than
  // 200 is reported, but the body is still returned.
  std::string page(std::int64_t projectID, const std::string& query = "") {
    const web::Response w = app.Get("/admin/projects/" + std::to_string(projectID) + query);
    EXPECT_EQ(w.Status(), 200);
    return BodyOf(w);
  }
  // Asks the store and not the list page, so a refused form that saved a row all the same would be
  // noticed.
  std::size_t projectCount() { return app.Store().Projects.List(ctx)->size(); }

  AdminApp app;
};

std::string location(const web::Response& w) { return std::string(w.Header().Get("Location")); }

// Three releases exist and two are expected: 1.0 of each project. The inactive 0.9 is left out,
// while the archived project still counts among the two projects.
TEST_F(AdminProjectsTest, DashboardCountsActiveReleasesOfEveryProject) {
  const db::Project live = project("Live", "live");
  const db::Project archived = project("Old", "old");
  // Archiving the project does not make its release inactive, which is why that release stays in
  // the total.
  ASSERT_TRUE(app.Store().Projects.SetActive(ctx, archived.ID, false));
  tag("beta");
  release(live.ID, "1.0", true);
  release(live.ID, "0.9", false);
  release(archived.ID, "1.0", true);

  const web::Response w = app.Get("/admin");
  ASSERT_EQ(w.Status(), 200);
  const std::string body = BodyOf(w);
  // The pattern ties each value to the label directly before it, so a right number under the wrong
  // label fails. API Keys has no rows and must still be shown, as 0.
  for (const auto& [label, value] : {std::pair{"Projects", "2"}, {"Tags", "1"}, {"Releases", "2"}, {"API Keys", "0"}}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(std::regex_search(
        body, std::regex(std::string(">") + label + "</p>\\s*<p class=\"metric__value\">" + value + "</p>")));
  }
  for (const char* href : {"/admin/projects", "/admin/tags", "/admin/api-keys", "/api/v1"}) {
    EXPECT_NE(body.find(std::string("href=\"") + href + "\""), std::string::npos) << href;
  }
}

TEST_F(AdminProjectsTest, ListShowsArchivedProjectsToo) {
  const db::Project archived = project("Old Stream", "old-stream");
  ASSERT_TRUE(app.Store().Projects.SetActive(ctx, archived.ID, false));
  project("New Stream", "new-stream");
  const web::Response w = app.Get("/admin/projects/");
  ASSERT_EQ(w.Status(), 200);
  const std::string body = BodyOf(w);
  EXPECT_NE(body.find("New Stream"), std::string::npos);
  EXPECT_NE(body.find("Old Stream"), std::string::npos);
  // The archived project was created first and must still come second, so plain creation order
  // would fail here.
  EXPECT_LT(body.find("New Stream"), body.find("Old Stream"));
}

// A blank slug is derived from the trimmed name, and a slug of spaces counts as blank: "  Second
// App " gives second-app. A slug that is given goes through the same kind of cleaning: " Custom
// Slug! " becomes custom-slug, with no hyphen left at the end for the dropped mark.
TEST_F(AdminProjectsTest, CreateDerivesTheSlugAndRedirectsToTheNewProject) {
  struct Case {
    const char* name;
    const char* slug;
    const char* stored;
  };
  for (const Case& c : {Case{"My App", "", "my-app"}, Case{"  Second App ", "   ", "second-app"},
                        Case{"Third", " Custom Slug! ", "custom-slug"}}) {
    SCOPED_TRACE(c.name);
    const web::Response w = app.Post("/admin/projects", {{"name", c.name}, {"slug", c.slug}, {"description", " d "}});
    ASSERT_EQ(w.Status(), 303);
    // Looking the project up by the expected slug is itself the check of the slug.
    auto stored = app.Store().Projects.GetBySlug(ctx, c.stored);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Name, std::string(base::TrimSpace(c.name)));
    EXPECT_EQ(stored->Description, "d");
    EXPECT_EQ(location(w), "/admin/projects/" + std::to_string(stored->ID) + "?status=project-created");
    // Follows the Location value unchanged, so the redirect target and the flash code in it are
    // tested together.
    EXPECT_NE(BodyOf(app.Get(location(w))).find("Project created. You can now attach tags and upload releases."),
              std::string::npos);
  }
}

// The name is checked before the slug, so an empty name is reported even when a slug was given.
// "!!! ..." is a valid name that leaves nothing to build a slug from. " -- " is not blank, so it
// is cleaned to nothing and refused, and the slug is not derived from "Name" instead.
TEST_F(AdminProjectsTest, CreateRefusesInvalidInputWithAnEmptyForm) {
  struct Case {
    const char* name;
    const char* slug;
    const char* message;
  };
  for (const Case& c :
       {Case{"   ", "", "Project name is required."}, Case{"", "given", "Project name is required."},
        Case{"!!! ...", "", "Project slug is required."}, Case{"Name", " -- ", "Project slug is required."}}) {
    SCOPED_TRACE(c.name);
    const web::Response w = app.Post("/admin/projects", {{"name", c.name}, {"slug", c.slug}, {"description", "kept?"}});
    EXPECT_EQ(w.Status(), 400);
    const std::string body = BodyOf(w);
    EXPECT_NE(body.find(c.message), std::string::npos);
    // After a validation message the form comes back empty, unlike the conflict page, which keeps
    // what was sent.
    EXPECT_NE(body.find("name=\"name\" value=\"\""), std::string::npos);
    EXPECT_NE(body.find("name=\"slug\" value=\"\""), std::string::npos);
    EXPECT_EQ(body.find("kept?"), std::string::npos);
  }
  EXPECT_EQ(projectCount(), 0u);
}

// " My App " only collides once it is cleaned to my-app, so cleaning has to come before the
// store's uniqueness check. The form then shows the cleaned values, not the raw input.
TEST_F(AdminProjectsTest, TakenSlugIsAConflictThatKeepsTheCleanedValues) {
  project("My App", "my-app");
  const web::Response w =
      app.Post("/admin/projects", {{"name", "  Other  "}, {"slug", " My App "}, {"description", " notes "}});
  EXPECT_EQ(w.Status(), 409);
  const std::string body = BodyOf(w);
  EXPECT_NE(body.find("A project with that slug already exists."), std::string::npos);
  EXPECT_NE(body.find("name=\"name\" value=\"Other\""), std::string::npos);
  EXPECT_NE(body.find("name=\"slug\" value=\"my-app\""), std::string::npos);
  EXPECT_NE(body.find(">notes</textarea>"), std::string::npos);
  EXPECT_EQ(projectCount(), 1u);
}

TEST_F(AdminProjectsTest, BadOrUnknownProjectIdsAreNotFound) {
  const db::Project known = project("Known", "known");
  const std::string tagID = std::to_string(tag("t").ID);
  struct Case {
    const char* method;
    std::string path;
    FormFields fields;
  };
  std::vector<Case> cases;
  // 0 and -3 are numbers but not valid ids, abc is no number, and 999 is well formed but has no
  // row.
  for (const char* id : {"0", "-3", "abc", "999"}) {
    const std::string base = std::string("/admin/projects/") + id;
    cases.push_back({"GET", base, {}});
    cases.push_back({"POST", base, {{"name", "X"}}});
    cases.push_back({"POST", base + "/archive", {{"state", "archive"}}});
    cases.push_back({"POST", base + "/releases", {}});
  }
  // The bad ids are tried in both places of the detach route, project and tag. 999 is not among
  // them because detaching removes a link only if there is one and redirects either way.
  for (const char* id : {"0", "-3", "abc"}) {
    cases.push_back({"POST", std::string("/admin/projects/") + id + "/tags", {{"tag_id", tagID}}});
    cases.push_back({"POST", std::string("/admin/projects/") + id + "/tags/" + tagID + "/detach", {}});
    cases.push_back({"POST", "/admin/projects/" + std::to_string(known.ID) + "/tags/" + id + "/detach", {}});
  }
  // A tag refused for an unknown project: the page cannot be built.
  cases.push_back({"POST", "/admin/projects/999/tags", {{"tag_id", "x"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // Wrapping the literal in std::string makes this compare text; two const char pointers would
    // be compared by address.
    const web::Response w = c.method == std::string("GET") ? app.Get(c.path) : app.Post(c.path, c.fields);
    EXPECT_EQ(w.Status(), 404);
    EXPECT_EQ(BodyOf(w), "404 page not found\n");
  }
  // The posts that carried the name X must not have reached the one real project.
  EXPECT_EQ(app.Store().Projects.GetByID(ctx, known.ID)->Name, "Known");
}

TEST_F(AdminProjectsTest, UpdateSavesOrRendersTheDetailPageWithTheError) {
  const db::Project target = project("Target", "target");
  project("Other", "other");
  const std::string path = "/admin/projects/" + std::to_string(target.ID);

  // The slug is usable here, so the blank name is the only reason for the 400.
  web::Response w = app.Post(path, {{"name", " "}, {"slug", "x"}});
  EXPECT_EQ(w.Status(), 400);
  EXPECT_NE(BodyOf(w).find("Project name is required."), std::string::npos);

  // The page must repeat the refused name while the store still holds the old one, which shows
  // that the form is filled from the request and not from the saved row.
  w = app.Post(path, {{"name", "Renamed"}, {"slug", "other"}, {"description", "d"}});
  EXPECT_EQ(w.Status(), 409);
  std::string body = BodyOf(w);
  EXPECT_NE(body.find("A project with that slug already exists."), std::string::npos);
  EXPECT_NE(body.find("name=\"name\" value=\"Renamed\""), std::string::npos);
  EXPECT_EQ(app.Store().Projects.GetByID(ctx, target.ID)->Name, "Target");

  // An empty slug does not keep the current one: it is derived again from the new name, so target
  // becomes renamed.
  w = app.Post(path, {{"name", "Renamed"}, {"slug", ""}, {"description", " d "}});
  ASSERT_EQ(w.Status(), 303);
  EXPECT_EQ(location(w), path + "?status=project-updated");
  const db::Project saved = *app.Store().Projects.GetByID(ctx, target.ID);
  EXPECT_EQ(saved.Slug, "renamed");
  EXPECT_EQ(saved.Description, "d");
  body = page(target.ID, "?status=project-updated");
  EXPECT_NE(body.find("Project details updated."), std::string::npos);
  EXPECT_NE(body.find("name=\"slug\" value=\"renamed\""), std::string::npos);
}

TEST_F(AdminProjectsTest, ArchiveAndRestoreOnlyFlipTheActiveFlag) {
  const db::Project p = project("Stream", "stream");
  release(p.ID, "1.0", true);
  const std::string path = "/admin/projects/" + std::to_string(p.ID) + "/archive";

  // The state must match exactly: another case, an empty value or a leading space is refused, and
  // the project stays active.
  for (const char* state : {"Archive", "", " archive"}) {
    SCOPED_TRACE(state);
    const web::Response w = app.Post(path, {{"state", state}});
    EXPECT_EQ(w.Status(), 400);
    EXPECT_EQ(BodyOf(w), "invalid archive action\n");
  }
  EXPECT_TRUE(app.Store().Projects.GetByID(ctx, p.ID)->IsActive);

  web::Response w = app.Post(path, {{"state", "archive"}});
  ASSERT_EQ(w.Status(), 303);
  EXPECT_EQ(location(w), "/admin/projects/" + std::to_string(p.ID) + "?status=project-archived");
  EXPECT_FALSE(app.Store().Projects.GetByID(ctx, p.ID)->IsActive);
  std::string body = page(p.ID, "?status=project-archived");
  EXPECT_NE(body.find("Project archived."), std::string::npos);
  // The form offers the opposite of the current state, so an archived project posts restore and an
  // active one posts archive.
  EXPECT_NE(body.find("name=\"state\" value=\"restore\""), std::string::npos);
  EXPECT_NE(body.find("Restore project"), std::string::npos);
  // Archiving must leave the project's release rows in place.
  EXPECT_EQ(app.Store().Releases.ListByProjectID(ctx, p.ID)->size(), 1u);

  w = app.Post(path, {{"state", "restore"}});
  ASSERT_EQ(w.Status(), 303);
  EXPECT_EQ(location(w), "/admin/projects/" + std::to_string(p.ID) + "?status=project-restored");
  EXPECT_TRUE(app.Store().Projects.GetByID(ctx, p.ID)->IsActive);
  body = page(p.ID);
  EXPECT_NE(body.find("name=\"state\" value=\"archive\""), std::string::npos);
}

TEST_F(AdminProjectsTest, AttachRefusesAnythingButAnExistingTagID) {
  const db::Project p = project("Stream", "stream");
  const db::Tag beta = tag("beta");
  const std::string id = std::to_string(beta.ID);
  const std::string path = "/admin/projects/" + std::to_string(p.ID) + "/tags";
  struct Case {
    std::string tagID;
    const char* flash;
  };
  // The id is read strictly: spaces are not trimmed, and zero and negative numbers are refused.
  // The twenty-digit value is above the int64 maximum of 9223372036854775807 and counts as
  // invalid, not as a clamped number. 999 parses but has no row, so it gets the other message.
  for (const Case& c :
       {Case{" " + id, "Choose a valid tag to attach."}, Case{id + " ", "Choose a valid tag to attach."},
        Case{"", "Choose a valid tag to attach."}, Case{"0", "Choose a valid tag to attach."},
        Case{"-" + id, "Choose a valid tag to attach."}, Case{"abc", "Choose a valid tag to attach."},
        Case{"99999999999999999999", "Choose a valid tag to attach."}, Case{"999", "Selected tag no longer exists."}}) {
    SCOPED_TRACE("tag_id=" + c.tagID);
    const web::Response w = app.Post(path, {{"tag_id", c.tagID}});
    EXPECT_EQ(w.Status(), 400);
    const std::string body = BodyOf(w);
    // Including the markup in the search proves that the text is shown as an error flash and not
    // elsewhere on the page.
    EXPECT_NE(body.find(std::string("flash--error\" role=\"status\">") + c.flash), std::string::npos);
  }
  EXPECT_TRUE(app.Store().Projects.ListTags(ctx, p.ID)->empty());

  for (int i = 0; i < 2; ++i) {  // attaching again changes nothing
    const web::Response w = app.Post(path, {{"tag_id", id}});
    ASSERT_EQ(w.Status(), 303);
    EXPECT_EQ(location(w), "/admin/projects/" + std::to_string(p.ID) + "?status=tag-attached");
  }
  // Two successful posts must leave a single link.
  EXPECT_EQ(app.Store().Projects.ListTags(ctx, p.ID)->size(), 1u);
  EXPECT_NE(page(p.ID, "?status=tag-attached").find("Tag attached to the project."), std::string::npos);
}

TEST_F(AdminProjectsTest, DetachSucceedsWhetherOrNotTheTagWasAttached) {
  const db::Project p = project("Stream", "stream");
  const db::Tag attached = tag("attached");
  const db::Tag loose = tag("loose");
  ASSERT_TRUE(app.Store().Projects.AttachTag(ctx, p.ID, attached.ID));
  // Only one of these tags is linked; the third is created inside the list and never attached. All
  // three must get the same redirect.
  for (const db::Tag& t : {loose, attached, tag("third")}) {
    SCOPED_TRACE(t.Name);
    const web::Response w =
        app.Post("/admin/projects/" + std::to_string(p.ID) + "/tags/" + std::to_string(t.ID) + "/detach", {});
    ASSERT_EQ(w.Status(), 303);
    EXPECT_EQ(location(w), "/admin/projects/" + std::to_string(p.ID) + "?status=tag-detached");
  }
  EXPECT_TRUE(app.Store().Projects.ListTags(ctx, p.ID)->empty());
}

TEST_F(AdminProjectsTest, OnlyKnownStatusCodesShowAFlash) {
  const db::Project p = project("Stream", "stream");
  struct Case {
    const char* query;
    const char* message;  // nullptr: no flash at all
  };
  // The flash depends on the query alone, so the upload message appears although nothing was
  // uploaded. Codes are matched exactly: a different case or a trailing space, sent as %20, shows
  // nothing, and neither does a code this page does not know.
  for (const Case& c :
       {Case{"?status=release-uploaded", "Release uploaded. Metadata, checksum, and storage path were saved."},
        Case{"?status=tag-deleted", nullptr}, Case{"?status=Project-Updated", nullptr},
        Case{"?status=project-updated%20", nullptr}, Case{"", nullptr}}) {
    SCOPED_TRACE(c.query);
    const std::string body = page(p.ID, c.query);
    if (c.message == nullptr) {
      EXPECT_EQ(body.find("flash--success"), std::string::npos);
    } else {
      EXPECT_NE(body.find(std::string("flash--success\" role=\"status\">") + c.message), std::string::npos);
    }
  }
}

TEST(MaxUploadMegabytes, RoundsUpToWholeMebibytes) {
  struct Case {
    std::int64_t bytes;
    std::int64_t mb;
  };
  // One byte already counts as 1, exactly 1048576 bytes stay 1, and one more gives 2. The
  // INT64_MAX case expects 8796093022208 and guards against rounding up by adding 1048575 before
  // dividing, which would overflow.
  for (const Case& c : {Case{-5, 0}, Case{0, 0}, Case{1, 1}, Case{1 << 20, 1}, Case{(1 << 20) + 1, 2},
                        Case{10 << 20, 10}, Case{INT64_MAX, INT64_MAX / (1 << 20) + 1}}) {
    EXPECT_EQ(maxUploadMegabytes(c.bytes), c.mb) << c.bytes;
  }
}

// Builds its own app because the limit is passed in at construction, so it also has to sign in
// itself. 1048577 bytes is one byte over 1 MiB, so the page must say 2 MB; rounding down would
// promise less than the configured limit.
TEST(AdminProjectPage, ShowsTheConfiguredUploadLimitInMegabytes) {
  AdminApp app(std::map<std::string, std::string>{{"MAX_UPLOAD_BYTES", "1048577"}});
  app.SignIn();
  auto p = app.Store().Projects.Create(ctx, {"Stream", "stream", ""});
  ASSERT_TRUE(p);
  const web::Response w = app.Get("/admin/projects/" + std::to_string(p->ID));
  ASSERT_EQ(w.Status(), 200);
  EXPECT_NE(BodyOf(w).find("Files up to 2 MB."), std::string::npos);
}

}  // namespace
}  // namespace tidewell::http
