/*
 * Exercises the tag repository against a real test database, from counting and trimming to
 * conflicts and refused deletes. The fixture's helpers create tags and projects and link them
 * through the project repository, since tags are attached from that side. Tests then call the tag
 * methods and compare ids, order and exact error text.
 */
#include "db/tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/errors.h"
#include "db/projects.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

// GoogleTest builds a new fixture object for each test, so t_ is new as well and no rows carry
// over from one test to the next.
class TagsTest : public ::testing::Test {
 protected:
  // Uses EXPECT, because ASSERT needs a function that returns void. After a failed insert the test
  // goes on with a default Tag.
  Tag create(const std::string& name, const std::string& slug) {
    auto tag = tags().Create(ctx_, {.Name = name, .Slug = slug, .Description = ""});
    EXPECT_TRUE(tag) << tag.error().Message();
    return tag.value_or(Tag{});
  }

  // The name doubles as the slug. A failed insert is reported and gives 0.
  std::int64_t createProject(const std::string& name) {
    auto p = t_.Store().Projects.Create(ctx_, {.Name = name, .Slug = name, .Description = ""});
    EXPECT_TRUE(p) << p.error().Message();
    return p ? p->ID : 0;
  }

  // A failed ASSERT here leaves only this helper; the calling test keeps running.
  void attach(std::int64_t projectID, std::int64_t tagID) {
    auto done = t_.Store().Projects.AttachTag(ctx_, projectID, tagID);
    ASSERT_TRUE(done) << done.error().Message();
  }

  const TagRepository& tags() const { return t_.Store().Tags; }

  testing::TestDatabase t_;
  Context ctx_ = Context::Background();
};

// The names tell the possible orders apart: insertion gives beta, Alpha, Zulu, byte order gives
// Alpha, Zulu, beta, and only NOCASE gives Alpha, beta, Zulu.
TEST_F(TagsTest, ListCountsProjectsIncludingArchivedOnesByNameIgnoringCase) {
  const Tag beta = create("beta", "beta");
  const Tag alpha = create("Alpha", "alpha");
  const Tag unused = create("Zulu", "zulu");
  const std::int64_t live = createProject("live");
  const std::int64_t archived = createProject("archived");
  ASSERT_TRUE(t_.Store().Projects.SetActive(ctx_, archived, false));
  attach(live, beta.ID);
  attach(archived, beta.ID);
  attach(live, alpha.ID);

  auto list = tags().List(ctx_);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);
  // Pairs of tag id and project count in list order. beta has 2 because the archived project
  // counts too, and Zulu has 0 because unlinked tags stay in the list.
  const std::pair<std::int64_t, std::int64_t> want[] = {{alpha.ID, 1}, {beta.ID, 2}, {unused.ID, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*list)[i].Tag.ID, want[i].first);
    EXPECT_EQ((*list)[i].ProjectCount, want[i].second);
  }
}

TEST_F(TagsTest, CreateTrimsAndUpdateReplaces) {
  auto tag = tags().Create(ctx_, {.Name = " Beta ", .Slug = "\tbeta ", .Description = " early builds "});
  ASSERT_TRUE(tag) << tag.error().Message();
  EXPECT_EQ(tag->Name, "Beta");
  EXPECT_EQ(tag->Slug, "beta");
  EXPECT_EQ(tag->Description, "early builds");
  EXPECT_EQ(tag->CreatedAt, tag->UpdatedAt);

  // " beta" trims to the slug the tag already has, which must not count as a conflict with itself.
  // The empty description overwrites "early builds"; it does not mean "leave unchanged".
  auto updated = tags().Update(ctx_, tag->ID, {.Name = "Preview", .Slug = " beta", .Description = ""});
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(updated->ID, tag->ID);
  EXPECT_EQ(updated->Name, "Preview");
  EXPECT_EQ(updated->Slug, "beta");
  EXPECT_EQ(updated->Description, "");
}

TEST_F(TagsTest, TakenSlugIsAConflictAndMissingTagsAreNotFound) {
  const Tag first = create("First", "first");
  const Tag second = create("Second", "second");

  auto dup = tags().Create(ctx_, {.Name = "Other", .Slug = "first", .Description = ""});
  ASSERT_FALSE(dup);
  // A conflict wraps the SQLite failure, so it is tested with Is. The plain ErrNotFound further
  // down is checked with the stricter SameAs, which pins that nothing is wrapped around it.
  EXPECT_TRUE(base::Is(dup.error(), ErrConflict));
  EXPECT_EQ(dup.error().Message(), "record conflict\ninsert tag: UNIQUE constraint failed: tags.slug");

  auto renamed = tags().Update(ctx_, second.ID, {.Name = "Second", .Slug = "first", .Description = ""});
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(base::Is(renamed.error(), ErrConflict));
  EXPECT_EQ(renamed.error().Message(), "record conflict\nupdate tag: UNIQUE constraint failed: tags.slug");

  // second was inserted last and has the highest id, so the next number belongs to no tag.
  const std::int64_t unknown = second.ID + 1;
  auto get = tags().GetByID(ctx_, unknown);
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().SameAs(ErrNotFound));
  auto update = tags().Update(ctx_, unknown, {.Name = "x", .Slug = "x", .Description = ""});
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().SameAs(ErrNotFound));
  EXPECT_TRUE(tags().GetByID(ctx_, first.ID));
}

TEST_F(TagsTest, DeleteRefusesATagInUse) {
  const Tag used = create("Used", "used");
  // Two links make the number in the message a real count, 2, and not just a sign that some link
  // exists.
  attach(createProject("one"), used.ID);
  attach(createProject("two"), used.ID);

  auto refused = tags().Delete(ctx_, used.ID);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrConflict));
  EXPECT_EQ(refused.error().Message(), "record conflict\ntag is assigned to 2 project(s)");
  EXPECT_TRUE(tags().GetByID(ctx_, used.ID));
}

TEST_F(TagsTest, DeleteRemovesAnUnusedTagOnce) {
  const Tag unused = create("Unused", "unused");
  ASSERT_TRUE(tags().Delete(ctx_, unused.ID));
  auto gone = tags().GetByID(ctx_, unused.ID);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().SameAs(ErrNotFound));

  // The first delete succeeded, so this one matches no row and must say so instead of passing
  // silently.
  auto again = tags().Delete(ctx_, unused.ID);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().SameAs(ErrNotFound));
}

TEST_F(TagsTest, ListProjectsIncludesArchivedProjectsByName) {
  const Tag tag = create("T", "t");
  const std::int64_t zed = createProject("zed");
  const std::int64_t archived = createProject("Archived");
  // other carries a different tag, so a query that ignored the tag id would return three projects.
  const std::int64_t other = createProject("other");
  ASSERT_TRUE(t_.Store().Projects.SetActive(ctx_, archived, false));
  attach(zed, tag.ID);
  attach(archived, tag.ID);
  attach(other, create("U", "u").ID);

  auto projects = tags().ListProjects(ctx_, tag.ID);
  ASSERT_TRUE(projects) << projects.error().Message();
  ASSERT_EQ(projects->size(), 2u);
  EXPECT_EQ((*projects)[0].ID, archived);
  EXPECT_FALSE((*projects)[0].IsActive);
  EXPECT_EQ((*projects)[1].ID, zed);
}

TEST_F(TagsTest, EveryTagIsAvailableToAProjectWithoutTags) {
  create("b", "b");
  create("A", "a");
  // Covers a project that exists but has no tags and an id that no project has; both see the full
  // list. The braced list is evaluated once, so only one project is created.
  for (const std::int64_t projectID : {createProject("bare"), std::int64_t{999}}) {
    SCOPED_TRACE(projectID);
    auto available = tags().ListAvailableForProject(ctx_, projectID);
    ASSERT_TRUE(available) << available.error().Message();
    ASSERT_EQ(available->size(), 2u);
    EXPECT_EQ((*available)[0].Slug, "a");
    EXPECT_EQ((*available)[1].Slug, "b");
  }
}

}  // namespace
}  // namespace tidewell::db
