// The tag pages through the whole route table as a signed-in admin.
#include <gtest/gtest.h>

#include <string>

#include "db/errors.h"
#include "support/admin_app.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;

// Sends GET and form POST requests through AdminApp and checks the status, redirect target and
// HTML, then reads the same app's store to see what was saved or left alone. The fixture's helpers
// write rows straight into that store, so a test begins with known data without depending on the
// creation page. flashOf cuts the flash text out of a rendered page for comparison. GoogleTest
// builds a new fixture for each test, and the expected tag counts rely on starting without tags.
const base::Context ctx = base::Context::Background();

class AdminTagsTest : public ::testing::Test {
 protected:
  // Members are built before the constructor body runs, so app exists here although it is declared
  // further down.
  AdminTagsTest() { app.SignIn(); }

  // Throws on failure because GoogleTest's ASSERT macros work only in functions returning void;
  // the exception still fails the running test.
  db::Tag tag(const std::string& name, const std::string& slug) {
    auto created = app.Store().Tags.Create(ctx, {name, slug, ""});
    if (!created) throw std::runtime_error(created.error().Message());
    return *created;
  }
  // Uses the slug as the name too, so a search for it in a page matches either column. Creating
  // and attaching are separate store calls, and both must succeed before the project counts as
  // carrying the tag.
  db::Project projectWith(const std::string& slug, const db::Tag& t) {
    auto created = app.Store().Projects.Create(ctx, {slug, slug, ""});
    if (!created) throw std::runtime_error(created.error().Message());
    if (!app.Store().Projects.AttachTag(ctx, created->ID, t.ID)) throw std::runtime_error("attach tag");
    return *created;
  }
  std::size_t tagCount() { return app.Store().Tags.List(ctx).value().size(); }

  AdminApp app;
};

// Returns the raw HTML between the end of the flash element's opening tag and the next '<', so
// entities stay encoded. A page without a flash gives "", which the query test uses as its
// expected value for "no flash".
std::string flashOf(const std::string& html) {
  const auto start = html.find("class=\"flash flash--");
  if (start == std::string::npos) return "";
  const auto open = html.find('>', start) + 1;
  return html.substr(open, html.find('<', open) - open);
}

TEST_F(AdminTagsTest, CreateCleansTheInputAndRedirectsToTheNewTag) {
  struct Case {
    const char* name;
    const char* slug;
    const char* wantSlug;
  };
  // The cases cover a slug given with capitals and a space, an empty slug derived from the name,
  // and a slug with a non-ASCII letter: "  Café 2 " is trimmed, lowercased and joined to "café-2",
  // with the é kept.
  for (const Case& c : {Case{"  Beta  ", "Beta Channel", "beta-channel"}, Case{"Nightly Builds", "", "nightly-builds"},
                        Case{"Über", "  Café 2 ", "café-2"}}) {
    SCOPED_TRACE(c.name);
    const web::Response w = app.Post("/admin/tags", {{"name", c.name}, {"slug", c.slug}, {"description", "  d  "}});
    ASSERT_EQ(w.Status(), 303);
    const std::string location(w.Header().Get("Location"));
    ASSERT_TRUE(location.starts_with("/admin/tags/") && location.ends_with("?status=tag-created")) << location;
    // "/admin/tags/" is 12 characters long, and stoll stops at the '?', so
    // "/admin/tags/5?status=tag-created" gives 5. The assertion above makes sure that the prefix
    // is there.
    const std::int64_t id = std::stoll(location.substr(12));
    const db::Tag stored = app.Store().Tags.GetByID(ctx, id).value();
    EXPECT_EQ(stored.Slug, c.wantSlug);
    EXPECT_EQ(stored.Description, "d");

    // Following the redirect as it was sent proves that the status code in it is one the tag's
    // page knows.
    const std::string page = BodyOf(app.Get(location));
    EXPECT_EQ(flashOf(page), "Tag created. You can now attach it to projects.");
  }
}

TEST_F(AdminTagsTest, CreateRefusesBadInputAndStoresNothing) {
  tag("Stable", "stable");
  struct Case {
    const char* name;
    const char* slug;
    int status;
    const char* message;
  };
  for (const Case& c :
       {Case{"   ", "beta", 400, "Tag name is required."}, Case{"!!!", "???", 400, "Tag slug is required."},
        Case{"  Stable again ", "Stable", 409, "A tag with that slug already exists."}}) {
    SCOPED_TRACE(c.name);
    const web::Response w = app.Post("/admin/tags", {{"name", c.name}, {"slug", c.slug}});
    EXPECT_EQ(w.Status(), c.status);
    const std::string html = BodyOf(w);
    EXPECT_NE(html.find(c.message), std::string::npos);
    EXPECT_NE(html.find("action=\"/admin/tags\""), std::string::npos) << "the creation form";
    // The tag stored at the start is still the only one after each refusal.
    EXPECT_EQ(tagCount(), 1U);
  }
  // A taken slug shows the values as they would have been stored.
  const std::string html = BodyOf(app.Post("/admin/tags", {{"name", "  Stable again "}, {"slug", "Stable"}}));
  EXPECT_NE(html.find("value=\"Stable again\""), std::string::npos);
  EXPECT_NE(html.find("value=\"stable\""), std::string::npos);
}

TEST_F(AdminTagsTest, UpdateSavesOrReRendersTheTagPage) {
  const db::Tag beta = tag("Beta", "beta");
  tag("Stable", "stable");
  const std::string path = "/admin/tags/" + std::to_string(beta.ID);

  // A slug that was given but cleans to nothing is an error; it does not fall back to the name,
  // although "Punctuation" could supply one.
  web::Response w = app.Post(path, {{"name", "Punctuation"}, {"slug", "--"}, {"description", ""}});
  EXPECT_EQ(w.Status(), 400);
  EXPECT_NE(BodyOf(w).find("Tag slug is required."), std::string::npos);

  w = app.Post(path, {{"name", "Beta"}, {"slug", "stable"}});
  EXPECT_EQ(w.Status(), 409);
  const std::string html = BodyOf(w);
  EXPECT_NE(html.find("A tag with that slug already exists."), std::string::npos);
  EXPECT_NE(html.find("action=\"" + path + "\""), std::string::npos) << "the tag's own form";
  // The refused update must leave the stored slug as it was, not just show the message.
  EXPECT_EQ(app.Store().Tags.GetByID(ctx, beta.ID)->Slug, "beta");

  // An empty slug is derived from the new name on update as well, so renaming to "Beta Channel"
  // also changes the slug.
  w = app.Post(path, {{"name", "Beta Channel"}, {"slug", ""}, {"description", "Early builds"}});
  EXPECT_EQ(w.Status(), 303);
  EXPECT_EQ(w.Header().Get("Location"), path + "?status=tag-updated");
  const db::Tag stored = app.Store().Tags.GetByID(ctx, beta.ID).value();
  EXPECT_EQ(stored.Name, "Beta Channel");
  EXPECT_EQ(stored.Slug, "beta-channel");
  EXPECT_EQ(stored.Description, "Early builds");
}

TEST_F(AdminTagsTest, BadOrUnknownTagIDsAreNotFound) {
  const db::Tag unused = tag("Beta", "beta");
  // Covers zero, a negative number, text, a well-formed ID that no tag has, and a value one above
  // the largest int64, which must end as 404 and not as a parsing failure of another kind.
  for (const std::string id : {"0", "-3", "abc", "99", "9223372036854775808"}) {
    SCOPED_TRACE(id);
    const std::string path = "/admin/tags/" + id;
    // All three requests are sent before the first check, because the braced list is built in full
    // when the loop starts.
    for (const web::Response& w : {app.Get(path), app.Post(path, {{"name", "N"}}), app.Post(path + "/delete", {})}) {
      EXPECT_EQ(w.Status(), 404);
      EXPECT_EQ(BodyOf(w), "404 page not found\n");
    }
  }
  EXPECT_TRUE(app.Store().Tags.GetByID(ctx, unused.ID));
}

TEST_F(AdminTagsTest, ATagInUseIsNeverDeleted) {
  const db::Tag beta = tag("Beta", "beta");
  projectWith("desktop", beta);
  projectWith("mobile", beta);
  const std::string path = "/admin/tags/" + std::to_string(beta.ID);

  const std::string before = BodyOf(app.Get(path));
  EXPECT_NE(before.find("id=\"delete-blocked\""), std::string::npos);
  EXPECT_EQ(before.find("id=\"delete-tag-form\""), std::string::npos);

  // The POST is sent although the page offers no delete form, so the handler has to refuse by
  // itself.
  const web::Response w = app.Post(path + "/delete", {});
  EXPECT_EQ(w.Status(), 303);
  EXPECT_EQ(w.Header().Get("Location"), path + "?error=tag-in-use");
  EXPECT_EQ(app.Store().Tags.ListProjects(ctx, beta.ID)->size(), 2U);
  EXPECT_EQ(flashOf(BodyOf(app.Get(path + "?error=tag-in-use"))),
            "This tag is still attached to one or more projects, so it cannot be deleted yet.");
}

TEST_F(AdminTagsTest, AnUnusedTagIsDeleted) {
  const db::Tag beta = tag("Beta", "beta");
  const std::string path = "/admin/tags/" + std::to_string(beta.ID);
  EXPECT_NE(BodyOf(app.Get(path)).find("id=\"delete-tag-form\""), std::string::npos);

  const web::Response w = app.Post(path + "/delete", {});
  EXPECT_EQ(w.Status(), 303);
  EXPECT_EQ(w.Header().Get("Location"), "/admin/tags?status=tag-deleted");
  EXPECT_TRUE(base::Is(app.Store().Tags.GetByID(ctx, beta.ID).error(), db::ErrNotFound));
  EXPECT_EQ(flashOf(BodyOf(app.Get("/admin/tags?status=tag-deleted"))), "Tag deleted.");
}

TEST_F(AdminTagsTest, FlashesFollowTheQuery) {
  const db::Tag beta = tag("Beta", "beta");
  const std::string path = "/admin/tags/" + std::to_string(beta.ID);
  struct Case {
    std::string target;
    const char* flash;
  };
  // A known status wins over an error wherever it stands in the query. Codes are case-sensitive
  // and belong to a page: tag-deleted means nothing on a tag's page, nor tag-created on the list.
  for (const Case& c : {
           Case{path + "?status=tag-updated&error=tag-in-use", "Tag details updated."},
           Case{path + "?error=tag-in-use&status=tag-created", "Tag created. You can now attach it to projects."},
           Case{path + "?status=tag-deleted", ""},
           Case{path + "?error=Tag-In-Use", ""},
           Case{"/admin/tags?status=tag-created", ""},
           Case{"/admin/tags", ""},
       }) {
    SCOPED_TRACE(c.target);
    const web::Response w = app.Get(c.target);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(flashOf(BodyOf(w)), c.flash);
  }
}

TEST_F(AdminTagsTest, PagesListTagsAndTheirProjects) {
  const db::Tag beta = tag("Beta", "beta");
  projectWith("desktop-app", beta);
  tag("Alpha", "alpha");

  const std::string list = BodyOf(app.Get("/admin/tags"));
  // Alpha was stored after Beta, so this order cannot come from the order of creation.
  EXPECT_LT(list.find(">Alpha<"), list.find(">Beta<")) << "by name";

  const web::Response newForm = app.Get("/admin/tags/new");
  EXPECT_EQ(newForm.Status(), 200);
  const std::string form = BodyOf(newForm);
  EXPECT_NE(form.find("action=\"/admin/tags\""), std::string::npos);
  EXPECT_NE(form.find("Create tag"), std::string::npos);
  // The prefix covers both the delete form's id and the delete-blocked notice.
  EXPECT_EQ(form.find("delete-"), std::string::npos);

  const std::string page = BodyOf(app.Get("/admin/tags/" + std::to_string(beta.ID)));
  EXPECT_NE(page.find("desktop-app"), std::string::npos);
  EXPECT_NE(page.find("Save tag"), std::string::npos);
  EXPECT_NE(page.find("value=\"beta\""), std::string::npos);
}

}  // namespace
}  // namespace tidewell::http
