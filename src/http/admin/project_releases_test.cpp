// The release actions and the release pages of the admin project page,
// through the real route table as a signed-in admin.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/errors.h"
#include "db/projects.h"
#include "db/releases.h"
#include "support/admin_app.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;
using testing::FormFields;
using testing::MultipartBody;

// One background context for the direct store calls of the tests, which run outside a request.
const base::Context ctx = base::Context::Background();

// Counts occurrences that do not overlap, since each search resumes after the previous match: "aa"
// is found once in "aaa". needle must not be empty, or the position would never advance and the
// loop would not end.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Each test starts signed in with two projects: projectID is the one acted on, and otherID owns
// the releases that must stay out of reach through it.
class AdminReleaseActionsTest : public ::testing::Test {
 protected:
  AdminReleaseActionsTest() {
    app.SignIn();
    projectID = app.Store().Projects.Create(ctx, {"Desktop App", "desktop-app", ""})->ID;
    otherID = app.Store().Projects.Create(ctx, {"Other", "other", ""})->ID;
  }

  std::string projectPath(std::int64_t id) const { return "/admin/projects/" + std::to_string(id); }
  // The action is the last path segment, as in /admin/projects/1/releases/2/withdraw, and the
  // tests compare form targets in the page with this same string.
  std::string releasePath(std::int64_t project, std::int64_t release, std::string_view action) const {
    return projectPath(project) + "/releases/" + std::to_string(release) + "/" + std::string(action);
  }

  // A release stored through the upload form, so that its artifact is on disk.
  db::Release uploaded(std::int64_t project, const std::string& version) {
    // The multipart body carries the CSRF token itself. The file content includes the version, so
    // two uploads of different versions hold different bytes.
    const web::Response w = app.Do("POST", projectPath(project) + "/releases",
                                   MultipartBody({{"csrf_token", app.CSRFToken()}, {"version", version}}, "artifact",
                                                 "app.bin", "application/octet-stream", "bytes of " + version),
                                   std::string(testing::kMultipartType));
    EXPECT_EQ(w.Status(), 303) << BodyOf(w);
    auto release = app.Store().Releases.GetByVersion(ctx, project, version, "", "");
    EXPECT_TRUE(release) << release.error().Message();
    return *release;
  }
  // A release row without a file, for the pages.
  std::int64_t seeded(std::int64_t project, int n) {
    db::CreateReleaseParams params;
    params.ProjectID = project;
    // Callers pass a distinct n per project, which gives distinct versions and storage paths; n =
    // 3 becomes version "1.3". The paging test relies on this form to name the latest release.
    params.Version = "1." + std::to_string(n);
    params.Filename = "app.bin";
    params.StoragePath = "p/" + std::to_string(project) + "/" + params.Version + "/app.bin";
    params.ChecksumSHA256 = std::string(64, 'a');
    params.SizeBytes = 1;
    params.ContentType = "application/octet-stream";
    params.IsActive = true;
    auto created = app.Store().Releases.Create(ctx, params);
    EXPECT_TRUE(created) << created.error().Message();
    return created->ID;
  }
  // Also checks for status 200, so a test that fetches a page this way has asserted that it
  // renders at all.
  std::string page(std::int64_t project, const std::string& query = "") {
    const web::Response w = app.Get(projectPath(project) + query);
    EXPECT_EQ(w.Status(), 200);
    return BodyOf(w);
  }
  // Reads the flag from the store and not from the page, so the check does not depend on how the
  // page shows it. The release must exist, as the result is dereferenced unchecked.
  bool active(std::int64_t id) { return app.Store().Releases.GetByID(ctx, id)->IsActive; }
  // StoragePath is relative to the configured artifacts directory. The path is built from the
  // record passed in, so it can still be checked after the row is deleted.
  std::filesystem::path artifact(const db::Release& release) const {
    return std::filesystem::path(app.Config().ArtifactsDir) / release.StoragePath;
  }

  AdminApp app;
  std::int64_t projectID = 0;
  std::int64_t otherID = 0;
};

std::string location(const web::Response& w) { return std::string(w.Header().Get("Location")); }

TEST_F(AdminReleaseActionsTest, WithdrawAndRestoreFlipTheFlagAndSayWhatHappened) {
  const db::Release release = uploaded(projectID, "1.0");
  const std::string id = std::to_string(release.ID);
  ASSERT_NE(page(projectID).find("action=\"" + releasePath(projectID, release.ID, "withdraw") + "\""),
            std::string::npos);

  web::Response w = app.Post(releasePath(projectID, release.ID, "withdraw"), {});
  ASSERT_EQ(w.Status(), 303) << BodyOf(w);
  EXPECT_EQ(location(w), projectPath(projectID) + "?status=release-withdrawn");
  EXPECT_FALSE(active(release.ID));
  // Withdrawing only flips the flag. The file has to stay, or the restore further down would bring
  // back a release with nothing to download.
  EXPECT_TRUE(std::filesystem::exists(artifact(release)));
  std::string body = page(projectID, "?status=release-withdrawn");
  EXPECT_NE(body.find("Release withdrawn."), std::string::npos);
  // The page offers just one of the two buttons: restore for a withdrawn release, and withdraw
  // again once it is restored.
  EXPECT_NE(body.find("id=\"restore-" + id + "\""), std::string::npos);
  EXPECT_EQ(body.find("id=\"withdraw-" + id + "\""), std::string::npos);

  // Withdrawing twice is no error.
  EXPECT_EQ(app.Post(releasePath(projectID, release.ID, "withdraw"), {}).Status(), 303);

  w = app.Post(releasePath(projectID, release.ID, "restore"), {});
  ASSERT_EQ(w.Status(), 303);
  EXPECT_EQ(location(w), projectPath(projectID) + "?status=release-restored");
  EXPECT_TRUE(active(release.ID));
  body = page(projectID, "?status=release-restored");
  EXPECT_NE(body.find("Release restored"), std::string::npos);
  EXPECT_NE(body.find("id=\"withdraw-" + id + "\""), std::string::npos);
}

TEST_F(AdminReleaseActionsTest, DeleteSitsBehindAConfirmAndRemovesRowAndFile) {
  // A second release of the same project that is never touched. Its file must survive, which would
  // fail if the delete removed more than its own artifact.
  const db::Release kept = uploaded(projectID, "1.0");
  const db::Release release = uploaded(projectID, "1.1");
  ASSERT_TRUE(std::filesystem::exists(artifact(release)));

  // The delete form is only inside the confirm disclosure.
  const std::string body = page(projectID);
  const std::size_t confirm = body.find("<details class=\"confirm\" id=\"delete-confirm-" + std::to_string(release.ID));
  const std::size_t form = body.find("action=\"" + releasePath(projectID, release.ID, "delete") + "\"");
  ASSERT_NE(confirm, std::string::npos);
  ASSERT_NE(form, std::string::npos);
  EXPECT_LT(confirm, form);
  // The first closing tag after the disclosure opens is also the first one after the form, so
  // nothing closes in between. Together with the order check above this proves that the form sits
  // inside the disclosure.
  EXPECT_EQ(body.find("</details>", confirm), body.find("</details>", form));

  const web::Response w = app.Post(releasePath(projectID, release.ID, "delete"), {});
  ASSERT_EQ(w.Status(), 303) << BodyOf(w);
  EXPECT_EQ(location(w), projectPath(projectID) + "?status=release-deleted");
  EXPECT_TRUE(base::Is(app.Store().Releases.GetByID(ctx, release.ID).error(), db::ErrNotFound));
  EXPECT_FALSE(std::filesystem::exists(artifact(release)));
  EXPECT_TRUE(std::filesystem::exists(artifact(kept)));
  EXPECT_NE(page(projectID, "?status=release-deleted").find("Release deleted"), std::string::npos);

  // Deleted once: the release is gone for a second try.
  EXPECT_EQ(app.Post(releasePath(projectID, release.ID, "delete"), {}).Status(), 404);
}

TEST_F(AdminReleaseActionsTest, NotesEditSavesStorableTextOnly) {
  const db::Release release = uploaded(projectID, "1.0");
  const std::string path = releasePath(projectID, release.ID, "notes");

  // The spaces and the line break around the text are there to show trimming, and the angle
  // brackets to show that the page escapes the notes while the store keeps them as typed.
  web::Response w = app.Post(path, {{"release_notes", "  Fixes the <tray> icon.\n"}});
  ASSERT_EQ(w.Status(), 303) << BodyOf(w);
  EXPECT_EQ(location(w), projectPath(projectID) + "?status=release-notes-saved");
  EXPECT_EQ(app.Store().Releases.GetByID(ctx, release.ID)->ReleaseNotes, "Fixes the <tray> icon.");
  std::string body = page(projectID, "?status=release-notes-saved");
  EXPECT_NE(body.find("Release notes saved."), std::string::npos);
  EXPECT_NE(body.find(">Fixes the &lt;tray&gt; icon.</textarea>"), std::string::npos);

  // The explicit length 3 keeps the NUL inside the first string, which a plain literal would cut
  // to "a". The bytes 0xFF and 0xFE occur in no valid UTF-8 text.
  for (const std::string& bad : {std::string("a\0b", 3), std::string("\xff\xfe")}) {
    w = app.Post(path, {{"release_notes", bad}});
    EXPECT_EQ(w.Status(), 400);
    EXPECT_NE(BodyOf(w).find("release notes must be valid UTF-8 text without NUL bytes"), std::string::npos);
    // The notes saved earlier must still be there, so a refused edit has not overwritten them.
    EXPECT_EQ(app.Store().Releases.GetByID(ctx, release.ID)->ReleaseNotes, "Fixes the <tray> icon.");
  }

  // Empty notes clear them.
  ASSERT_EQ(app.Post(path, {{"release_notes", " "}}).Status(), 303);
  // A single space was posted, so this also shows that text of whitespace alone is trimmed to
  // nothing and accepted.
  EXPECT_EQ(app.Store().Releases.GetByID(ctx, release.ID)->ReleaseNotes, "");
}

// Sends each action to paths whose project and release do not fit together, then checks that
// neither real release was touched.
TEST_F(AdminReleaseActionsTest, ReleasesOfAnotherProjectOrUnknownOnesAreNotFound) {
  const db::Release foreign = uploaded(otherID, "1.0");
  const db::Release own = uploaded(projectID, "1.0");
  struct Case {
    std::string project;
    std::string release;
  };
  const std::string p = std::to_string(projectID);
  // In order: a release of the other project, an id that does not exist, zero, a word, an unknown
  // project, a word as project, and a negative id. The two bad projects are paired with a real
  // release, so only the project part can cause the 404.
  const std::vector<Case> cases = {
      {p, std::to_string(foreign.ID)}, {p, "999"},   {p, "0"}, {p, "abc"}, {"999", std::to_string(own.ID)},
      {"abc", std::to_string(own.ID)}, {p, "-" + p},
  };
  for (const Case& c : cases) {
    for (const char* action : {"withdraw", "restore", "delete", "notes"}) {
      const std::string path = "/admin/projects/" + c.project + "/releases/" + c.release + "/" + action;
      SCOPED_TRACE(path);
      const web::Response w = app.Post(path, {{"release_notes", "changed"}});
      EXPECT_EQ(w.Status(), 404);
      // The same body is expected for each case, so the answer does not tell an existing release
      // of another project from one that does not exist.
      EXPECT_EQ(BodyOf(w), "404 page not found\n");
    }
  }
  // Checked after the whole loop: a single action that got through would show as a cleared flag,
  // changed notes or a missing file.
  for (const db::Release& r : {foreign, own}) {
    const db::Release now = *app.Store().Releases.GetByID(ctx, r.ID);
    EXPECT_TRUE(now.IsActive);
    EXPECT_EQ(now.ReleaseNotes, "");
    EXPECT_TRUE(std::filesystem::exists(artifact(r)));
  }
}

TEST_F(AdminReleaseActionsTest, EveryActionRefusesAPostWithoutTheCSRFToken) {
  const db::Release release = uploaded(projectID, "1.0");
  for (const char* action : {"withdraw", "restore", "delete", "notes"}) {
    SCOPED_TRACE(action);
    // One body has no token at all, the other a token of 32 characters that is not the session's.
    // app.Do is used because it sends the body as given, whereas these same actions succeed
    // through app.Post without the test adding a token.
    for (const std::string& body :
         {std::string("release_notes=x"), "release_notes=x&csrf_token=" + std::string(32, 'u')}) {
      const web::Response w = app.Do("POST", releasePath(projectID, release.ID, action), body);
      EXPECT_EQ(w.Status(), 403);
    }
  }
  const db::Release now = *app.Store().Releases.GetByID(ctx, release.ID);
  EXPECT_TRUE(now.IsActive);
  EXPECT_EQ(now.ReleaseNotes, "");
  EXPECT_TRUE(std::filesystem::exists(artifact(release)));
}

TEST_F(AdminReleaseActionsTest, TheReleaseListPagesByFiftyNewestFirst) {
  // This attribute appears once per release row and is followed by the release id, so it serves
  // both to count rows and to find a certain one.
  const std::string rowMark = "data-copy-target=\"sha-";
  struct Case {
    int releases;
    std::vector<std::size_t> pageSizes;  // rows of each page, following the older link
  };
  // The counts sit on the edges of a page of fifty: none, exactly full, one over, and two full
  // pages plus one. With 50 releases there must be no link to an empty second page.
  for (const Case& c : {Case{0, {0}}, Case{50, {50}}, Case{51, {50, 1}}, Case{101, {50, 50, 1}}}) {
    SCOPED_TRACE(c.releases);
    // A new project for each case keeps the rows of earlier cases out of the count; its slug
    // includes the number of releases to stay unique.
    const std::int64_t project =
        app.Store().Projects.Create(ctx, {"P" + std::to_string(c.releases), "p" + std::to_string(c.releases), ""})->ID;
    std::vector<std::int64_t> ids;
    for (int n = 0; n < c.releases; ++n) ids.push_back(seeded(project, n));
    // Newest first: inserted in one second, so by id.
    std::reverse(ids.begin(), ids.end());

    std::string query;
    std::size_t shown = 0;
    for (std::size_t pageIndex = 0; pageIndex < c.pageSizes.size(); ++pageIndex) {
      SCOPED_TRACE("page " + std::to_string(pageIndex));
      const std::string body = page(project, query);
      EXPECT_EQ(count(body, rowMark), c.pageSizes[pageIndex]);
      // With 51 releases the second page must begin at ids[50], as shown is 50 by then. The first
      // row mark of any kind has to be at the same position as the mark of that id. An empty page
      // has no row to compare.
      if (c.pageSizes[pageIndex] > 0) {
        // The page starts right after the previous one.
        EXPECT_EQ(body.find(rowMark), body.find(rowMark + std::to_string(ids[shown]) + "\""));
      }
      // Advanced before the older link is worked out below, which needs the last row of this page:
      // after the first fifty, shown is 50 and the link names ids[49].
      shown += c.pageSizes[pageIndex];
      // The newest release stays the latest on every page.
      if (!ids.empty()) {
        // Versions were numbered from 0, so with 101 releases the newest is 1.100, and it must
        // appear on the third page as well as on the first.
        EXPECT_NE(body.find("<strong>1." + std::to_string(c.releases - 1) + "</strong>"), std::string::npos);
      }
      // The way back to the newest releases is offered on all pages but the first.
      EXPECT_EQ(body.find("id=\"newest-releases\"") != std::string::npos, pageIndex > 0);
      const bool last = pageIndex + 1 == c.pageSizes.size();
      // The cursor is the last id shown, and the next page starts below it. With no releases there
      // is no such id; the bare "?before=" is then only checked for absence, as that page is the
      // last.
      const std::string older = "?before=" + (shown > 0 ? std::to_string(ids[shown - 1]) : "");
      EXPECT_EQ(body.find("href=\"" + projectPath(project) + older + "#releases-title\"") != std::string::npos, !last);
      EXPECT_EQ(body.find("id=\"older-releases\"") != std::string::npos, !last);
      // The next round requests the very link just checked, without its fragment, so the test
      // walks the pages as a browser would.
      query = older;
    }
  }
}

TEST_F(AdminReleaseActionsTest, BeforeNamesAReleaseOfThisProject) {
  const std::int64_t own = seeded(projectID, 1);
  const std::int64_t foreign = seeded(otherID, 1);
  // Text, zero, a negative number and a number with trailing characters are all refused; "1x"
  // shows that the value is not parsed up to the first bad character.
  for (const char* bad : {"abc", "0", "-1", "1x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(app.Get(projectPath(projectID) + "?before=" + bad).Status(), 404);
  }
  // Another project's release starts no page of this one.
  const std::string body = page(projectID, "?before=" + std::to_string(foreign));
  // The well-formed id of a foreign release gives status 200 with an empty list, and not the 404
  // of a malformed one.
  EXPECT_EQ(count(body, "data-copy-target=\"sha-"), 0u);
  // Without the cursor the project's own release is listed, so the empty list above comes from the
  // cursor and not from a project without releases.
  EXPECT_NE(page(projectID).find("sha-" + std::to_string(own)), std::string::npos);
}

}  // namespace
}  // namespace tidewell::http
