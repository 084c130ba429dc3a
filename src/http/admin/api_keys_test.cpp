// The API key pages through the whole route table as a signed-in admin.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "http/admin/api_key_form.h"
#include "support/admin_app.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;
using testing::FormFields;

// Drives the API key pages with real requests and checks both the HTML that comes back and the
// rows in the store. The fixture signs an admin in and offers helpers that create projects and
// tags straight in the store and keys through the form. Pages are checked by searching for exact
// pieces of markup, so a change of attribute order in a template can fail a test although the page
// still works. Where the same text may stand in several places, section() first cuts out the part
// that matters.
const base::Context ctx = base::Context::Background();

// Plain substring search, with no knowledge of HTML: the text has to match byte for byte, quotes
// and spacing included.
bool has(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }

// The raw key shown on the page, or "".
std::string revealedKey(const std::string& html) {
  // Matches exactly 48 characters between the marker and the next tag, so a key of another length
  // counts as not shown.
  static const std::regex kRaw(R"(id="raw-key">([A-Za-z0-9_-]{48})<)");
  std::smatch m;
  return std::regex_search(html, m, kRaw) ? m[1].str() : "";
}

// Returns the text of the first flash message, or "" when there is none. With class="flash
// flash--success">API key updated.< in the page it gives "API key updated.".
std::string flashOf(const std::string& html) {
  const auto start = html.find("class=\"flash flash--");
  if (start == std::string::npos) return "";
  // Skips the rest of the opening tag, whatever attributes follow the class.
  const auto open = html.find('>', start) + 1;
  return html.substr(open, html.find('<', open) - open);
}

// The text of the element that starts at the marker, up to its closing tag.
std::string section(const std::string& html, const std::string& marker, const std::string& close) {
  const auto start = html.find(marker);
  if (start == std::string::npos) return "";
  // If close is not found, the count becomes larger than what is left and substr returns
  // everything from the marker on.
  return html.substr(start, html.find(close, start) - start);
}

// The framework builds a new fixture for each test, so the app and its signed-in admin are not
// shared between tests.
class AdminAPIKeysTest : public ::testing::Test {
 protected:
  AdminAPIKeysTest() : admin(app.SignIn()) {}

  // Uses the slug for the first two fields alike. An archived project is made by creating it and
  // then switching it off. Failures throw, because the ASSERT macros cannot be used in a function
  // that returns a value.
  db::Project project(const std::string& slug, bool active = true) {
    auto created = app.Store().Projects.Create(ctx, {slug, slug, ""});
    if (!created) throw std::runtime_error(created.error().Message());
    if (!active && !app.Store().Projects.SetActive(ctx, created->ID, false)) throw std::runtime_error("archive");
    return *created;
  }
  db::Tag tag(const std::string& slug) {
    auto created = app.Store().Tags.Create(ctx, {slug, slug, ""});
    if (!created) throw std::runtime_error(created.error().Message());
    return *created;
  }
  // Reads the store directly, so a check on what was saved does not depend on the list page.
  std::vector<db::APIKeyListItem> keys() { return app.Store().APIKeys.List(ctx).value(); }

  // Creates a key through the form; the id of the stored key.
  std::int64_t createKey(FormFields fields) {
    const web::Response w = app.Post("/admin/api-keys", fields);
    // Kept in a variable because the match results point into it.
    const std::string html = BodyOf(w);
    // Picks the edit form's address, as in action="/admin/api-keys/7". The creation form's address
    // has no number, and the toggle's goes on with "/activate" before the closing quote, so
    // neither can match.
    static const std::regex kAction(R"re(action="/admin/api-keys/(\d+)")re");
    std::smatch m;
    // The status is looked at first, so a refused form is reported as such by the exception.
    if (w.Status() != 200 || !std::regex_search(html, m, kAction)) {
      throw std::runtime_error("create answered " + std::to_string(w.Status()));
    }
    return std::stoll(m[1].str());
  }

  // Declared before admin, because members are initialised in this order and admin comes from
  // app.SignIn().
  AdminApp app;
  db::User admin;
};

TEST_F(AdminAPIKeysTest, TheCreationFormStartsWithAProjectAllowListAndDownloadOnly) {
  const web::Response w = app.Get("/admin/api-keys/new");
  ASSERT_EQ(w.Status(), 200);
  const std::string html = BodyOf(w);
  EXPECT_TRUE(has(html, "action=\"/admin/api-keys\""));
  EXPECT_TRUE(has(html, "value=\"project_allow_list\" checked"));
  // Counts the ticked modes: the check above would also pass if a second mode were ticked along
  // with the allow list.
  const std::regex checkedMode("name=\"scope_mode\" value=\"[a-z_]+\" checked");
  EXPECT_EQ(std::distance(std::sregex_iterator(html.begin(), html.end(), checkedMode), std::sregex_iterator()), 1);
  EXPECT_TRUE(has(html, "name=\"can_download\" value=\"1\" checked"));
  for (const char* other : {"can_upload", "can_delete", "can_manage_projects"}) {
    // The tag closes right after the value, which leaves no room for a checked attribute.
    EXPECT_TRUE(has(html, std::string("name=\"") + other + "\" value=\"1\">")) << other;
  }
}

TEST_F(AdminAPIKeysTest, CreationRefusesBadInputAndStoresNothing) {
  // A tag that existed and was deleted gives a well-formed id with no row behind it. The form
  // reader has no store to look it up in, so the refusal has to come from the service and is then
  // turned into a form message.
  const db::Tag gone = tag("gone");
  ASSERT_TRUE(app.Store().Tags.Delete(ctx, gone.ID));
  const std::string goneID = std::to_string(gone.ID);
  struct Case {
    const char* what;
    FormFields fields;
    const char* message;
  };
  // Each case breaks one thing and keeps the rest valid, so the message shows which rule refused
  // it. Mode names are case-sensitive, a name of blanks counts as missing, and 0 is refused as a
  // project id just like text.
  const std::vector<Case> cases = {
      {"no permission", {{"name", "K"}, {"scope_mode", "all_projects"}}, "Select at least one permission."},
      {"scope mode case",
       {{"name", "K"}, {"scope_mode", "All_Projects"}, {"can_download", "1"}},
       "Choose one scope mode."},
      {"blank name",
       {{"name", "  "}, {"scope_mode", "all_projects"}, {"can_download", "1"}},
       "API key name is required."},
      {"project x",
       {{"name", "K"}, {"scope_mode", "project_allow_list"}, {"can_download", "1"}, {"project_id", "x"}},
       "Choose only valid projects."},
      {"project 0",
       {{"name", "K"}, {"scope_mode", "project_allow_list"}, {"can_download", "1"}, {"project_id", "0"}},
       "Choose only valid projects."},
      {"expiry format",
       {{"name", "K"}, {"scope_mode", "all_projects"}, {"can_download", "1"}, {"expires_at", "31/01/2030"}},
       "Expiration must be empty, YYYY-MM-DD, or RFC3339 UTC."},
      {"tag deleted meanwhile",
       {{"name", "K"}, {"scope_mode", "tag_allow_list"}, {"can_download", "1"}, {"tag_id", goneID}},
       "One of the selected projects or tags no longer exists."},
  };
  // The store is checked after each post, so a key that slipped through is reported with the case
  // that made it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const web::Response w = app.Post("/admin/api-keys", c.fields);
    EXPECT_EQ(w.Status(), 400);
    const std::string html = BodyOf(w);
    EXPECT_TRUE(has(html, c.message)) << html;
    // The address without an id tells the creation form from the page of a stored key.
    EXPECT_TRUE(has(html, "action=\"/admin/api-keys\"")) << "the creation form again";
    EXPECT_EQ(revealedKey(html), "");
    EXPECT_TRUE(keys().empty());
  }
  // The submitted values come back.
  const std::string html = BodyOf(
      app.Post("/admin/api-keys", {{"name", "Updater"}, {"description", "CI"}, {"scope_mode", "project_deny_list"}}));
  // That post was refused because it grants no permission, which is what brings its values back in
  // the form.
  EXPECT_TRUE(has(html, "value=\"Updater\""));
  EXPECT_TRUE(has(html, ">CI</textarea>"));
  EXPECT_TRUE(has(html, "value=\"project_deny_list\" checked"));
  // A fresh creation form has this box ticked, so finding it unticked shows that the submitted
  // state was used and not the default.
  EXPECT_TRUE(has(html, "name=\"can_download\" value=\"1\">")) << "unchecked as submitted";
}

TEST_F(AdminAPIKeysTest, CreationShowsTheRawKeyOnceWithoutCaching) {
  const db::Project desktop = project("desktop");
  const web::Response w = app.Post("/admin/api-keys", {{"name", "Updater"},
                                                       {"scope_mode", "project_allow_list"},
                                                       {"can_download", "1"},
                                                       {"project_id", std::to_string(desktop.ID)}});
  ASSERT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
  EXPECT_EQ(w.Header().Get("Pragma"), "no-cache");
  EXPECT_EQ(w.Header().Get("Expires"), "0");
  const std::string html = BodyOf(w);
  const std::string raw = revealedKey(html);
  // Stops the test here if no key was found; the checks below cut pieces out of raw.
  ASSERT_EQ(raw.size(), 48U) << html;

  const db::APIKeyListItem stored = keys().at(0);
  // The stored prefix is the first 17 of the 48 characters.
  EXPECT_EQ(stored.APIKey.KeyPrefix, raw.substr(0, 17));
  EXPECT_EQ(stored.APIKey.CreatedByUserID, admin.ID);
  // One project was selected in the form, so there is one rule.
  EXPECT_EQ(stored.ProjectRuleCount, 1);
  const std::string path = "/admin/api-keys/" + std::to_string(stored.APIKey.ID);
  EXPECT_TRUE(has(html, "action=\"" + path + "\"")) << "the stored key's edit form";

  // The quick start asks for the key's first visible project, with the key itself.
  std::string base = app.Config().BaseURL;
  while (base.ends_with('/')) base.pop_back();
  // The base address had its trailing slashes removed above, since the expected address brings its
  // own. Only the command block is searched, so the same text elsewhere on the page cannot satisfy
  // the checks. The project asked for is desktop, the sole one the key can see.
  const std::string quickStart = section(html, "id=\"quick-start-commands\"", "</pre>");
  EXPECT_TRUE(has(quickStart, "TIDEWELL_API_KEY='" + raw + "'")) << quickStart;
  EXPECT_TRUE(has(quickStart, base + "/api/v1/projects/desktop/releases/latest")) << quickStart;

  // The first check looks for the marked element, the second for the key anywhere in the page,
  // which also covers a place that revealedKey does not know.
  const std::string later = BodyOf(app.Get(path));
  EXPECT_EQ(revealedKey(later), "");
  EXPECT_FALSE(has(later, raw));
}

TEST_F(AdminAPIKeysTest, ExpiryIsStoredInUTC) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  // A bare date means midnight UTC. A time with an offset is converted: 12:00 at +02:00 is stored
  // as 10:00Z. A blank field means no expiry and is shown as empty text.
  for (const Case& c : {Case{"2030-01-31", "2030-01-31T00:00:00Z"},
                        Case{"2030-01-31T12:00:00+02:00", "2030-01-31T10:00:00Z"}, Case{" ", ""}}) {
    SCOPED_TRACE(c.typed);
    const std::int64_t id =
        createKey({{"name", "K"}, {"scope_mode", "all_projects"}, {"can_download", "1"}, {"expires_at", c.typed}});
    const db::APIKey key = app.Store().APIKeys.GetByID(ctx, id).value();
    EXPECT_EQ(formatOptionalTimestamp(key.ExpiresAt), c.stored);
    // The edit form shows the stored instant, not what was typed.
    EXPECT_TRUE(has(BodyOf(app.Get("/admin/api-keys/" + std::to_string(id))),
                    std::string("name=\"expires_at\" value=\"") + c.stored + "\""));
  }
}

TEST_F(AdminAPIKeysTest, UpdateSavesOrReRendersTheKeyPage) {
  const db::Project desktop = project("desktop");
  const db::Project mobile = project("mobile");
  const std::int64_t id = createKey({{"name", "Updater"}, {"scope_mode", "all_projects"}, {"can_download", "1"}});
  const std::string path = "/admin/api-keys/" + std::to_string(id);

  // The post also lacks a permission, yet the missing name is the problem that is shown, so the
  // name is checked first.
  web::Response w = app.Post(path, {{"name", "  "}, {"description", "new words"}, {"scope_mode", "all_projects"}});
  EXPECT_EQ(w.Status(), 400);
  std::string html = BodyOf(w);
  EXPECT_TRUE(has(html, "API key name is required."));
  EXPECT_TRUE(has(html, ">new words</textarea>")) << "the submitted form";
  // The submitted name was blank, so this text can only come from the stored key.
  EXPECT_TRUE(has(html, "Updater")) << "the page keeps the stored key's name";
  // The refused update left the key active, so the toggle still offers to revoke it.
  EXPECT_TRUE(has(html, "name=\"state\" value=\"revoke\""));
  EXPECT_TRUE(has(html, "action=\"" + path + "\""));

  // Changes name, scope, permission and expiry in one post, to show that the update replaces the
  // earlier settings.
  w = app.Post(path, {{"name", "Mobile only"},
                      {"scope_mode", "project_allow_list"},
                      {"can_upload", "1"},
                      {"project_id", std::to_string(mobile.ID)},
                      {"expires_at", "2031-05-01"}});
  EXPECT_EQ(w.Status(), 303);
  EXPECT_EQ(w.Header().Get("Location"), path + "?status=api-key-updated");
  const db::APIKey key = app.Store().APIKeys.GetByID(ctx, id).value();
  EXPECT_EQ(key.Name, "Mobile only");
  // The post left can_download out, as a browser does for an unticked box, and that takes the
  // permission away.
  EXPECT_FALSE(key.CanDownload);
  EXPECT_TRUE(key.CanUpload);
  EXPECT_EQ(formatOptionalTimestamp(key.ExpiresAt), "2031-05-01T00:00:00Z");

  html = BodyOf(app.Get(path + "?status=api-key-updated"));
  EXPECT_EQ(flashOf(html), "API key updated.");
  // The preview is cut out first because desktop still stands among the project choices further
  // down the page.
  const std::string preview = section(html, "id=\"accessible-projects\"", "</ul>");
  EXPECT_TRUE(has(preview, ">mobile<"));
  EXPECT_FALSE(has(preview, ">desktop<"));
  EXPECT_TRUE(has(html, "name=\"project_id\" value=\"" + std::to_string(mobile.ID) + "\" checked"));
  // Offered but not ticked: the allow list names mobile alone.
  EXPECT_TRUE(has(html, "name=\"project_id\" value=\"" + std::to_string(desktop.ID) + "\">"));
}

TEST_F(AdminAPIKeysTest, BadOrUnknownKeyIDsAreNotFound) {
  // The form is valid, so a 404 for it can only be about the id.
  const FormFields valid = {{"name", "K"}, {"scope_mode", "all_projects"}, {"can_download", "1"}};
  // Covers zero, a negative number, text, and a well-formed number for which no key exists.
  for (const std::string id : {"0", "-1", "key", "404"}) {
    SCOPED_TRACE(id);
    const std::string path = "/admin/api-keys/" + id;
    // The page, the update and the toggle are all tried, as each handler checks the id for itself.
    for (const web::Response& w :
         {app.Get(path), app.Post(path, valid), app.Post(path + "/activate", {{"state", "revoke"}})}) {
      EXPECT_EQ(w.Status(), 404);
      // The whole body is compared, so a bad id and an unknown one cannot be told apart by the
      // answer.
      EXPECT_EQ(BodyOf(w), "404 page not found\n");
    }
  }
}

TEST_F(AdminAPIKeysTest, RevokeAndActivate) {
  const std::int64_t id = createKey({{"name", "K"}, {"scope_mode", "all_projects"}, {"can_download", "1"}});
  const std::string path = "/admin/api-keys/" + std::to_string(id);
  struct Case {
    const char* state;
    int status;
    bool activeAfter;
    const char* flash;
  };
  // The cases share one key and depend on their order. It starts active, is revoked, stays revoked
  // after "Revoke", becomes active, stays active after the empty state and is revoked again. The
  // first case also shows that blanks around the word are ignored, the second that its case is
  // not.
  for (const Case& c : {Case{" revoke ", 303, false, "API key revoked."}, Case{"Revoke", 400, false, ""},
                        Case{"activate", 303, true, "API key activated."}, Case{"", 400, true, ""},
                        Case{"revoke", 303, false, "API key revoked."}}) {
    SCOPED_TRACE(c.state);
    const web::Response w = app.Post(path + "/activate", {{"state", c.state}});
    EXPECT_EQ(w.Status(), c.status);
    // Read after refused posts too, to show that a 400 changed nothing.
    EXPECT_EQ(app.Store().APIKeys.GetByID(ctx, id)->IsActive, c.activeAfter);
    if (c.status == 400) {
      EXPECT_EQ(BodyOf(w), "invalid lifecycle action\n");
      // A refused post has no redirect to follow, so the checks on flash and toggle do not apply.
      continue;
    }
    const std::string location(w.Header().Get("Location"));
    EXPECT_EQ(location, path + "?status=" + (c.activeAfter ? "api-key-activated" : "api-key-revoked"));
    // Follows the redirect by hand, which is where the status code becomes a message.
    const std::string html = BodyOf(app.Get(location));
    EXPECT_EQ(flashOf(html), c.flash);
    const std::string toggle = section(html, "id=\"toggle-confirm\"", "</form>");
    EXPECT_TRUE(has(toggle, "action=\"" + path + "/activate\""));
    // The button offers the opposite of the present state: an active key can be revoked, a revoked
    // one activated.
    EXPECT_TRUE(has(toggle, c.activeAfter ? "value=\"revoke\"" : "value=\"activate\"")) << toggle;
    EXPECT_TRUE(has(toggle, c.activeAfter ? "Revoke key" : "Activate key")) << toggle;
  }
}

TEST_F(AdminAPIKeysTest, AllProjectsPreviewsActiveProjectsOnly) {
  project("alpha");
  project("beta");
  project("zeta-archived", false);
  const std::int64_t id = createKey({{"name", "K"}, {"scope_mode", "all_projects"}, {"can_download", "1"}});
  const std::string html = BodyOf(app.Get("/admin/api-keys/" + std::to_string(id)));
  const std::string preview = section(html, "id=\"accessible-projects\"", "</ul>");
  EXPECT_TRUE(has(preview, ">alpha<"));
  EXPECT_TRUE(has(preview, ">beta<"));
  EXPECT_FALSE(has(preview, "zeta-archived"));
  // The archived project is missing from the preview but must be found here, which shows that it
  // was left out of the reach and not lost from the page.
  EXPECT_TRUE(has(section(html, "id=\"project-choices\"", "</fieldset>"), "zeta-archived"))
      << "archived projects are still offered as choices";
}

TEST_F(AdminAPIKeysTest, TheListShowsEveryKeyWithoutAFlash) {
  createKey({{"name", "First key"}, {"scope_mode", "all_projects"}, {"can_download", "1"}});
  // This status would bring a flash on a key's own page; the list has to ignore it.
  const web::Response w = app.Get("/admin/api-keys?status=api-key-updated");
  ASSERT_EQ(w.Status(), 200);
  const std::string html = BodyOf(w);
  EXPECT_TRUE(has(html, "First key"));
  EXPECT_EQ(flashOf(html), "");
}

// The one-time token of a creation form as rendered, or "".
std::string createTokenOf(const std::string& html) {
  // Accepts a token of any length above zero; the tests that care about the length check it
  // themselves.
  static const std::regex kToken(R"re(name="create_token" value="([A-Za-z0-9_-]+)")re");
  std::smatch m;
  return std::regex_search(html, m, kToken) ? m[1].str() : "";
}

TEST_F(AdminAPIKeysTest, ThePostsOfOneFormCreateOneKey) {
  const std::string token = createTokenOf(BodyOf(app.Get("/admin/api-keys/new")));
  // Also makes sure that a token was found, since an empty one would make the repeated posts below
  // create new keys.
  ASSERT_EQ(token.size(), 43U);
  EXPECT_NE(createTokenOf(BodyOf(app.Get("/admin/api-keys/new"))), token) << "a new token per form";
  // Used unchanged for all three posts, so the token is what ties them together.
  const FormFields fields = {
      {"name", "Updater"}, {"scope_mode", "all_projects"}, {"can_download", "1"}, {"create_token", token}};

  const web::Response first = app.Post("/admin/api-keys", fields);
  ASSERT_EQ(first.Status(), 200);
  const std::string raw = revealedKey(BodyOf(first));
  ASSERT_EQ(raw.size(), 48U);
  ASSERT_EQ(keys().size(), 1U);
  // Copied before the repeats, so their pages are compared with the key of the first post.
  const db::APIKey key = keys().at(0).APIKey;

  // A reload or a second click sends the same form again.
  for (int again = 0; again < 2; ++again) {
    // Run twice to show that the answer stays the same after the first repeat.
    SCOPED_TRACE(again);
    const web::Response w = app.Post("/admin/api-keys", fields);
    EXPECT_EQ(w.Status(), 409);
    EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
    const std::string html = BodyOf(w);
    EXPECT_TRUE(has(html, "This key was already created")) << html;
    EXPECT_TRUE(has(html, ">Updater<"));
    // The page shows the prefix followed by an ellipsis, enough to recognise the key.
    EXPECT_TRUE(has(html, key.KeyPrefix + "…"));
    EXPECT_TRUE(has(html, "href=\"/admin/api-keys/" + std::to_string(key.ID) + "\""));
    EXPECT_FALSE(has(html, raw));
    // Looks for the 31 characters after the prefix, 48 - 17, because the check above would miss a
    // page that shows the end of the key without its start.
    EXPECT_FALSE(has(html, raw.substr(17))) << "no part of the secret past its prefix";
  }
  EXPECT_EQ(keys().size(), 1U);
}

TEST_F(AdminAPIKeysTest, ARefusedFormKeepsItsTokenAndFormsWithoutOneCreateEachTime) {
  const std::string token = createTokenOf(BodyOf(app.Get("/admin/api-keys/new")));
  // Refused for want of a permission, before anything is created with the token.
  const web::Response refused =
      app.Post("/admin/api-keys", {{"name", "Updater"}, {"scope_mode", "all_projects"}, {"create_token", token}});
  ASSERT_EQ(refused.Status(), 400);
  EXPECT_EQ(createTokenOf(BodyOf(refused)), token);
  const FormFields fixed = {
      {"name", "Updater"}, {"scope_mode", "all_projects"}, {"can_download", "1"}, {"create_token", token}};
  // Same token, now with a permission: it must count as the first successful post, so the answer
  // is 200 and not 409.
  EXPECT_EQ(app.Post("/admin/api-keys", fixed).Status(), 200) << "the token was not used up by the refusal";

  // Equal values alone do not make two posts the same form. Without a token both are accepted.
  const FormFields tokenless = {{"name", "Script"}, {"scope_mode", "all_projects"}, {"can_download", "1"}};
  EXPECT_EQ(app.Post("/admin/api-keys", tokenless).Status(), 200);
  EXPECT_EQ(app.Post("/admin/api-keys", tokenless).Status(), 200);
  // One key from the corrected form and two from the posts without a token.
  EXPECT_EQ(keys().size(), 3U);
}

TEST_F(AdminAPIKeysTest, AnExpiredKeyShowsAsExpiredUnlessRevoked) {
  struct Case {
    const char* what;
    const char* expiresAt;
    bool revoke;
    const char* badge;
    const char* label;
  };
  // The years are far enough from the present for the results not to depend on when the test runs.
  // The case that is both expired and revoked shows which state wins.
  const Case cases[] = {
      {"live", "2999-01-01", false, "badge--success", "Active"},
      {"no expiry", "", false, "badge--success", "Active"},
      {"expired", "2001-01-01", false, "badge--expired", "Expired"},
      {"expired and revoked", "2001-01-01", true, "badge--error", "Revoked"},
      {"revoked", "", true, "badge--error", "Revoked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An expiry in the past is accepted at creation, so an expired key can be made without moving
    // the clock.
    const std::int64_t id = createKey(
        {{"name", c.what}, {"scope_mode", "all_projects"}, {"can_download", "1"}, {"expires_at", c.expiresAt}});
    const std::string path = "/admin/api-keys/" + std::to_string(id);
    if (c.revoke) {
      ASSERT_EQ(app.Post(path + "/activate", {{"state", "revoke"}}).Status(), 303);
    }

    const std::string badge = std::string("class=\"badge ") + c.badge + "\"";
    const std::string detail = BodyOf(app.Get(path));
    EXPECT_TRUE(has(detail, badge + " id=\"key-state\">" + c.label + "<")) << detail;
    // Compares two truth values: the notice must be there for the label "Expired" and absent for
    // the others.
    EXPECT_EQ(has(detail, "The key has expired"), std::string_view(c.label) == "Expired");
    const std::string list = BodyOf(app.Get("/admin/api-keys"));
    // Keys of earlier cases stay on the list, so the row is found by name. The ">" and "</a>"
    // around it keep "expired" and "revoked" from matching the row of "expired and revoked".
    const std::string row = section(list, ">" + std::string(c.what) + "</a>", "</tr>");
    EXPECT_TRUE(has(row, badge + ">" + c.label + "<")) << row;
  }
}

TEST_F(AdminAPIKeysTest, TheFormWarnsWhileTheScopeReachesNoProject) {
  const db::Project live = project("live");
  const db::Project archived = project("archived", false);
  const db::Tag liveTag = tag("on-live");
  const db::Tag archivedTag = tag("on-archived");
  // Each project gets a tag of its own, so a tag rule picks out exactly one of them.
  ASSERT_TRUE(app.Store().Projects.AttachTag(ctx, live.ID, liveTag.ID));
  ASSERT_TRUE(app.Store().Projects.AttachTag(ctx, archived.ID, archivedTag.ID));
  const std::string liveID = std::to_string(live.ID);
  const std::string archivedID = std::to_string(archived.ID);
  struct Case {
    const char* what;
    FormFields scope;
    bool warned;
  };
  // The warning depends on active projects alone. There is one, live, so a scope warns when it
  // leaves live out: by not allowing it, by denying it or its tag, or by naming only the archived
  // project or its tag. An unknown mode reaches nothing and warns as well.
  const std::vector<Case> cases = {
      {"all projects", {{"scope_mode", "all_projects"}}, false},
      {"empty allow list", {{"scope_mode", "project_allow_list"}}, true},
      {"allow list of an archived project", {{"scope_mode", "project_allow_list"}, {"project_id", archivedID}}, true},
      {"allow list", {{"scope_mode", "project_allow_list"}, {"project_id", liveID}}, false},
      {"deny list of the live project", {{"scope_mode", "project_deny_list"}, {"project_id", liveID}}, true},
      {"tag of an archived project",
       {{"scope_mode", "tag_allow_list"}, {"tag_id", std::to_string(archivedTag.ID)}},
       true},
      {"tag of the live project", {{"scope_mode", "tag_allow_list"}, {"tag_id", std::to_string(liveTag.ID)}}, false},
      {"deny the live project's tag", {{"scope_mode", "tag_deny_list"}, {"tag_id", std::to_string(liveTag.ID)}}, true},
      {"unknown mode", {{"scope_mode", "everything"}}, true},
  };
  const std::string shown = "id=\"scope-warning\" role=\"status\">";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a permission the post is refused and the form comes back as sent.
    FormFields fields = c.scope;
    // A name is added but no permission, so the post comes back as 400 and no key is stored
    // between the cases.
    fields.push_back({"name", "K"});
    const web::Response w = app.Post("/admin/api-keys", fields);
    ASSERT_EQ(w.Status(), 400);
    const std::string html = BodyOf(w);
    EXPECT_EQ(has(html, shown), c.warned);
    // The warning is in the page either way and differs by the hidden attribute. Together the two
    // checks demand exactly one of the forms: shown when warned, hidden when not.
    EXPECT_NE(has(html, "id=\"scope-warning\" role=\"status\" hidden>"), c.warned);
  }
  EXPECT_TRUE(has(BodyOf(app.Get("/admin/api-keys/new")), shown)) << "the empty allow list it starts with";
  // The project choice carries its active flag and its tag ids as attributes, here for the live
  // project with its single tag.
  EXPECT_TRUE(has(BodyOf(app.Get("/admin/api-keys/new")),
                  "data-active=\"1\" data-tags=\"" + std::to_string(liveTag.ID) + "\""));

  // Nothing is blocked: a key that sees nothing is created, and its page says so.
  const std::int64_t none =
      createKey({{"name", "Nothing yet"}, {"scope_mode", "project_allow_list"}, {"can_download", "1"}});
  const std::string nonePage = BodyOf(app.Get("/admin/api-keys/" + std::to_string(none)));
  EXPECT_TRUE(has(nonePage, "It reaches no project now.")) << nonePage;
  // The key's own page counts the reach of the loaded form, which is the same empty allow list, so
  // the warning appears there too.
  EXPECT_TRUE(has(nonePage, shown));
  const std::int64_t one = createKey({{"name", "One"}, {"scope_mode", "all_projects"}, {"can_download", "1"}});
  const std::string onePage = BodyOf(app.Get("/admin/api-keys/" + std::to_string(one)));
  // Two projects exist, but the archived one does not count, which also tests the singular
  // wording.
  EXPECT_TRUE(has(onePage, "It reaches 1 project now."));
  EXPECT_FALSE(has(onePage, shown));
}

}  // namespace
}  // namespace tidewell::http
