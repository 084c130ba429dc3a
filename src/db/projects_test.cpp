/*
 * Checks the project repository against the SQLite database that the fixture holds. Each test
 * builds its rows through the repositories, then compares returned records, list order, table
 * counts or exact error text. Plain SQL sets up what those calls are not used for, such as fixed
 * timestamps, a malformed timestamp and releases. The tests count whole tables and compare
 * complete lists, so they need a database with no other projects, tags or links in it.
 */
#include "db/projects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/errors.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

class ProjectsTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from this helper only, so after a failed statement the calling test still
  // runs on. The assertion also requires the helper to return void.
  void exec(const std::string& sql) {
    auto done = t_.DB().ExecContext(ctx_, sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller gets an empty Project with ID 0. The streamed message is evaluated only when the
  // check fails, so error() is not called on a success.
  Project create(const std::string& name, const std::string& slug) {
    auto p = projects().Create(ctx_, {.Name = name, .Slug = slug, .Description = ""});
    EXPECT_TRUE(p) << p.error().Message();
    return p.value_or(Project{});
  }

  // The name doubles as the slug, which lets tests compare tags by slug with the names they
  // passed. A failed insert yields 0.
  std::int64_t createTag(const std::string& name) {
    auto tag = t_.Store().Tags.Create(ctx_, {.Name = name, .Slug = name, .Description = ""});
    EXPECT_TRUE(tag) << tag.error().Message();
    return tag ? tag->ID : 0;
  }

  // Release rows come from another repository; plain SQL is enough here.
  void insertRelease(std::int64_t projectID, const std::string& version, bool active) {
    // The version goes into storage_path too, so releases with different versions also get
    // different paths.
    exec(
        "INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
        "content_type, release_notes, is_active) VALUES (" +
        std::to_string(projectID) + ", '" + version + "', '', 'a.zip', 'a/" + version +
        "', 'c', 1, 'application/zip', '', " + (active ? "1" : "0") + ")");
  }

  // Starts at -1 so that a failed read cannot pass for a count of zero.
  std::int64_t count(const std::string& sql) {
    std::int64_t n = -1;
    auto ok = t_.DB().QueryRowContext(ctx_, sql).Scan(n);
    EXPECT_TRUE(ok) << ok.error().Message();
    return n;
  }

  const ProjectRepository& projects() const { return t_.Store().Projects; }

  // GoogleTest constructs a new fixture object for each test, so every test gets its own
  // TestDatabase.
  testing::TestDatabase t_;
  Context ctx_ = Context::Background();
};

std::vector<std::string> slugsOf(const std::vector<ProjectListItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.Project.Slug);
  return out;
}

std::vector<std::string> slugsOf(const std::vector<Tag>& tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) out.push_back(tag.Slug);
  return out;
}

// Every sort key decides at least one place. "newest" leads by updated_at; three rows share 2
// January, where created-later wins by its 12:00 creation time, and apple precedes Banana only
// because case is ignored, since 'B' sorts before 'a' by bytes. archived-newest has the latest
// updated_at of all and still comes last.
TEST_F(ProjectsTest, ListOrdersActiveFirstThenNewestThenNameIgnoringCase) {
  struct Row {
    const char* name;
    bool active;
    const char* updated;
    const char* created;
  };
  // Inserted in an order that matches none of the sort keys.
  const Row rows[] = {
      {"archived-newest", false, "2025-01-09T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"Banana", true, "2025-01-02T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"older", true, "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"apple", true, "2025-01-02T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"created-later", true, "2025-01-02T00:00:00Z", "2025-01-01T12:00:00Z"},
      {"newest", true, "2025-01-03T00:00:00Z", "2025-01-01T00:00:00Z"},
  };
  for (const Row& r : rows) {
    const Project p = create(r.name, r.name);
    ASSERT_TRUE(projects().SetActive(ctx_, p.ID, r.active));
    // Written after Create and SetActive, so whatever those calls stored in the two columns is
    // replaced by the fixed values.
    exec(std::string("UPDATE projects SET updated_at = '") + r.updated + "', created_at = '" + r.created +
         "' WHERE id = " + std::to_string(p.ID));
  }

  auto list = projects().List(ctx_);
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(slugsOf(*list),
            (std::vector<std::string>{"newest", "created-later", "apple", "Banana", "older", "archived-newest"}));
}

// Two tags joined with one active release make two rows, so counting joined rows instead of
// distinct releases would report 2 where 1 is expected. The inactive release 0.9 must not count
// either.
TEST_F(ProjectsTest, ListCountsDistinctTagsAndActiveReleases) {
  const Project counted = create("Counted", "counted");
  const Project bare = create("Bare", "bare");
  ASSERT_TRUE(projects().AttachTag(ctx_, counted.ID, createTag("one")));
  ASSERT_TRUE(projects().AttachTag(ctx_, counted.ID, createTag("two")));
  insertRelease(counted.ID, "1.0", true);
  insertRelease(counted.ID, "0.9", false);

  auto list = projects().List(ctx_);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  for (const ProjectListItem& item : *list) {
    SCOPED_TRACE(item.Project.Slug);
    // Matched by ID, so the test does not depend on the order in which the two projects are
    // listed.
    if (item.Project.ID == counted.ID) {
      EXPECT_EQ(item.TagCount, 2);
      EXPECT_EQ(item.ReleaseCount, 1);
    } else {
      EXPECT_EQ(item.Project.ID, bare.ID);
      EXPECT_EQ(item.TagCount, 0);
      EXPECT_EQ(item.ReleaseCount, 0);
    }
  }
}

// The timestamp has a space where the other rows have a T, and no Z, so it does not parse. One
// readable row is present as well, which shows that a single bad row fails the whole list instead
// of being skipped.
TEST_F(ProjectsTest, ListFailsOnAnUnreadableRowAndReturnsNoList) {
  create("Good", "good");
  const Project bad = create("Bad", "bad");
  exec("UPDATE projects SET created_at = '2025-01-01 00:00:00' WHERE id = " + std::to_string(bad.ID));

  auto list = projects().List(ctx_);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Message().starts_with(
      "scan project list item: parse project list created_at: parse timestamp \"2025-01-01 00:00:00\": "))
      << list.error().Message();
}

TEST_F(ProjectsTest, CreateTrimsAndReadsBackTheStoredRow) {
  // The padding mixes spaces, a tab and a newline, on both sides of the text.
  auto p = projects().Create(ctx_, {.Name = "  App \t", .Slug = " app ", .Description = "\n about  "});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_GT(p->ID, 0);
  EXPECT_EQ(p->Name, "App");
  EXPECT_EQ(p->Slug, "app");
  EXPECT_EQ(p->Description, "about");
  EXPECT_TRUE(p->IsActive);
  EXPECT_EQ(p->CreatedAt, p->UpdatedAt);
}

TEST_F(ProjectsTest, TakenSlugIsAConflict) {
  const Project first = create("First", "first");
  const Project second = create("Second", "second");

  // The padded slug collides only after trimming, so this also shows that trimming comes before
  // the uniqueness check.
  auto dup = projects().Create(ctx_, {.Name = "Other", .Slug = " first ", .Description = ""});
  ASSERT_FALSE(dup);
  EXPECT_TRUE(base::Is(dup.error(), ErrConflict));
  // The message joins the conflict sentinel and the wrapped SQLite failure with a line break; Is
  // still finds the sentinel inside.
  EXPECT_EQ(dup.error().Message(), "record conflict\ninsert project: UNIQUE constraint failed: projects.slug");
  // Still two rows: the refused insert left nothing behind.
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 2);

  auto renamed = projects().Update(ctx_, second.ID, {.Name = "Second", .Slug = "first", .Description = ""});
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(base::Is(renamed.error(), ErrConflict));
  EXPECT_EQ(renamed.error().Message(), "record conflict\nupdate project: UNIQUE constraint failed: projects.slug");

  // Keeping one's own slug is no conflict.
  auto kept = projects().Update(ctx_, first.ID, {.Name = " Renamed ", .Slug = "first", .Description = "d"});
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->Name, "Renamed");
  EXPECT_EQ(kept->Slug, "first");
  EXPECT_EQ(kept->Description, "d");
}

// The only project has p.ID, so p.ID + 1 names no row. The slug case differs from the stored one
// in letter case alone.
TEST_F(ProjectsTest, MissingRowsAreNotFoundUnwrapped) {
  const Project p = create("App", "app");
  ASSERT_TRUE(projects().SetActive(ctx_, p.ID, false));

  struct Case {
    const char* name;
    base::Result<void> got;
  };
  // Reduces results of different types to success or error, so that they fit in one table.
  auto drop = [](const auto& r) -> base::Result<void> {
    if (!r) return base::Fail(r.error());
    return {};
  };
  const Case cases[] = {
      {"GetByID", drop(projects().GetByID(ctx_, p.ID + 1))},
      {"GetBySlug other case", drop(projects().GetBySlug(ctx_, "App"))},
      {"Update", drop(projects().Update(ctx_, p.ID + 1, {.Name = "x", .Slug = "x", .Description = ""}))},
      {"SetActive", projects().SetActive(ctx_, p.ID + 1, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    // SameAs is used here, not Is as in the conflict tests, because the sentinel itself is
    // expected and not an error that wraps it.
    EXPECT_TRUE(c.got.error().SameAs(ErrNotFound)) << c.got.error().Message();
  }
}

// Archiving hides a project from neither the look-up nor a repeated SetActive, which must succeed
// although it changes nothing.
TEST_F(ProjectsTest, GetBySlugTrimsAndFindsArchivedProjects) {
  const Project p = create("App", "app");
  ASSERT_TRUE(projects().SetActive(ctx_, p.ID, false));
  ASSERT_TRUE(projects().SetActive(ctx_, p.ID, false));  // the value it already has

  auto found = projects().GetBySlug(ctx_, " app\n");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->ID, p.ID);
  EXPECT_FALSE(found->IsActive);
}

// beta is created and attached before Alpha, so getting Alpha first proves that the list is sorted
// by name and not by id or order of linking.
TEST_F(ProjectsTest, TagLinks) {
  const Project p = create("App", "app");
  const std::int64_t beta = createTag("beta");
  const std::int64_t alpha = createTag("Alpha");
  const std::int64_t gamma = createTag("gamma");

  ASSERT_TRUE(projects().AttachTag(ctx_, p.ID, beta));
  ASSERT_TRUE(projects().AttachTag(ctx_, p.ID, beta));
  ASSERT_TRUE(projects().AttachTag(ctx_, p.ID, alpha));
  // Three attaches but two rows, because the second attach of beta adds nothing.
  EXPECT_EQ(count("SELECT count(*) FROM project_tags"), 2);
  EXPECT_TRUE(projects().DetachTag(ctx_, p.ID, gamma));  // never attached

  auto linked = projects().ListTags(ctx_, p.ID);
  // The available tags are the complement of the linked ones: of three tags, only gamma is left.
  auto available = t_.Store().Tags.ListAvailableForProject(ctx_, p.ID);
  ASSERT_TRUE(linked) << linked.error().Message();
  ASSERT_TRUE(available) << available.error().Message();
  EXPECT_EQ(slugsOf(*linked), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ(slugsOf(*available), (std::vector<std::string>{"gamma"}));

  ASSERT_TRUE(projects().DetachTag(ctx_, p.ID, beta));
  linked = projects().ListTags(ctx_, p.ID);
  ASSERT_TRUE(linked);
  EXPECT_EQ(slugsOf(*linked), (std::vector<std::string>{"Alpha"}));

  // An unknown project is an empty success here, unlike GetByID, which reports ErrNotFound.
  auto unknown = projects().ListTags(ctx_, p.ID + 1);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

// No tag exists, so 99 refers to nothing. The test relies on foreign keys being enforced on the
// connection, which SQLite leaves off by default. The last check keeps this constraint failure
// apart from a taken slug.
TEST_F(ProjectsTest, AttachingAMissingTagFailsOnTheForeignKey) {
  const Project p = create("App", "app");
  auto got = projects().AttachTag(ctx_, p.ID, 99);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "insert project tag link: FOREIGN KEY constraint failed");
  EXPECT_FALSE(base::Is(got.error(), ErrConflict));
}

}  // namespace
}  // namespace tidewell::db
