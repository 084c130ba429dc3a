/*
 * Runs the API key repository against a SQLite test database and checks what comes back, down to
 * error texts. The fixture inserts projects, tags and users with plain SQL, creates keys and rules
 * through the repository, and gets expected ids from those inserts or from their order. The widest
 * test crosses scope modes with projects and holds the list, the single-project check and the
 * scope check to one table of expectations. The others cover rule replacement, trimming,
 * whole-second times, error identity and list order.
 */
#include "db/api_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/errors.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;
using namespace std::chrono_literals;

// A whole second, so a test can add milliseconds and see them dropped: 12:00:00.500 has to read
// back as 12:00:00.
const base::Time kNoon = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 12h;

// Derives name and prefix from the hash, so two keys with different hashes also differ in those
// and a test can tell them apart by one short word. Download is on and the other permissions stay
// off, which gives the update test a flag to lose.
CreateAPIKeyParams keyParams(std::string hash, const char* mode = ScopeMode::AllProjects) {
  CreateAPIKeyParams p;
  p.Name = "key " + hash;
  p.KeyPrefix = "tdwl_" + hash;
  // Moved only here because the two lines above still read hash.
  p.KeyHash = std::move(hash);
  p.ScopeMode = ScopeMode{mode};
  p.CanDownload = true;
  p.IsActive = true;
  return p;
}

// GoogleTest builds a new fixture object for each test, so t_ and its rows are not carried from
// one test to the next. Tests that write ids such as 1 or 4 as literals rely on this: the tables
// must start empty and number their rows from 1.
class APIKeysTest : public ::testing::Test {
 protected:
  const APIKeyRepository& repo() const { return t_.Store().APIKeys; }

  // Throws instead of using ASSERT_TRUE, which would only return from this helper and let the test
  // go on with its setup half done. GoogleTest reports the exception as a failure of the running
  // test.
  template <typename... A>
  void exec(std::string_view sql, const A&... args) const {
    auto done = t_.DB().ExecContext(ctx_, sql, args...);
    if (!done) throw std::runtime_error(done.error().Message());
  }

  // The name doubles as the slug, so names must differ within a test. The insert leaves is_active
  // to the column's default; an archived project is made by the second statement.
  std::int64_t insertProject(const char* name, bool active = true) const {
    exec("INSERT INTO projects (name, slug, description) VALUES (?, ?, '')", name, name);
    // Read right after the insert, before another insert can replace the value.
    const std::int64_t id = lastID();
    if (!active) exec("UPDATE projects SET is_active = 0 WHERE id = ?", id);
    return id;
  }

  std::int64_t insertTag(const char* name) const {
    exec("INSERT INTO tags (name, slug, description) VALUES (?, ?, '')", name, name);
    return lastID();
  }

  void attach(std::int64_t project, std::int64_t tag) const {
    exec("INSERT INTO project_tags (project_id, tag_id) VALUES (?, ?)", project, tag);
  }

  std::int64_t createKey(std::string hash) const {
    auto key = repo().Create(ctx_, keyParams(std::move(hash)));
    if (!key) throw std::runtime_error(key.error().Message());
    return key->ID;
  }

  // SQLite keeps last_insert_rowid() per connection, so this is right only while the insert and
  // this query run on the same one.
  std::int64_t lastID() const {
    std::int64_t id = 0;
    auto ok = t_.DB().QueryRowContext(ctx_, "SELECT last_insert_rowid()").Scan(id);
    if (!ok) throw std::runtime_error(ok.error().Message());
    return id;
  }

  // The ids come in project name order, not numeric order. Callers that compare with a literal
  // list need names that sort like their ids, as p1 to p4 do.
  std::vector<std::int64_t> projectRuleIDs(std::int64_t key) const {
    auto projects = repo().ListProjectAccess(ctx_, key);
    if (!projects) throw std::runtime_error(projects.error().Message());
    std::vector<std::int64_t> ids;
    for (const Project& p : *projects) ids.push_back(p.ID);
    return ids;
  }

  testing::TestDatabase t_;
  Context ctx_ = Context::Background();
};

// Keeps the order of the input, so comparing the result checks sorting as well as membership.
std::vector<std::string> names(const std::vector<Project>& projects) {
  std::vector<std::string> out;
  for (const Project& p : projects) out.push_back(p.Name);
  return out;
}

// Names differ in letter case so that only an ordering that ignores case
// gives alpha, Bravo, charlie, Delta.
TEST_F(APIKeysTest, VisibilityUnderEveryScopeMode) {
  const std::int64_t ruled = insertTag("ruled");
  const std::int64_t other = insertTag("other");
  const std::int64_t alpha = insertProject("alpha");  // in the project rules, carries both tags
  attach(alpha, ruled);
  attach(alpha, other);
  const std::int64_t bravo = insertProject("Bravo");  // outside the rules, carries the other tag
  attach(bravo, other);
  const std::int64_t charlie = insertProject("charlie");   // in the project rules, untagged
  const std::int64_t delta = insertProject("Delta");       // outside the rules, untagged
  // Matches both allow rules yet is archived, so it separates the two checks: under
  // project_allow_list HasProjectAccess must be false and HasProjectInScope true.
  const std::int64_t echo = insertProject("echo", false);  // archived, in every rule
  attach(echo, ruled);
  const std::int64_t foxtrot = insertProject("foxtrot", false);  // archived, untagged, outside the rules

  // Both rule kinds are set: each mode must read only its own kind.
  const std::int64_t key = createKey("with-rules");
  // Chosen so that the two rule kinds disagree: charlie is ruled by project but has no tag. A mode
  // that read the wrong kind would gain or lose charlie.
  const std::int64_t projectRules[] = {alpha, charlie, echo};
  ASSERT_TRUE(repo().ReplaceProjectAccess(ctx_, key, projectRules));
  const std::int64_t tagRules[] = {ruled};
  ASSERT_TRUE(repo().ReplaceTagAccess(ctx_, key, tagRules));
  // Rules belong to their key: one without any sees nothing in allow modes
  // and every active project in deny modes.
  const std::int64_t bare = createKey("without-rules");
  // If a query forgot to filter by key, these rules would add Bravo and Delta to the first key's
  // project_allow_list result and remove them from its project_deny_list result.
  const std::int64_t unrelated = createKey("unrelated");  // its rules must not leak into the others
  const std::int64_t otherRules[] = {bravo, delta};
  ASSERT_TRUE(repo().ReplaceProjectAccess(ctx_, unrelated, otherRules));

  using Names = std::vector<std::string>;
  // Plain byte order would put capitals first: Bravo, Delta, alpha, charlie.
  const Names everyActive = {"alpha", "Bravo", "charlie", "Delta"};
  const Names bothArchived = {"echo", "foxtrot"};
  // archived: the archived projects that the mode's rule covers all the same
  // (HasProjectInScope), which no read shows.
  struct Case {
    std::int64_t key;
    const char* mode;
    // Compared whole with the listing, so it must be written in name order. The archived names
    // below are only searched, and their order is free.
    Names visible;
    Names archived;
  };
  // Under tag_deny_list the first key loses alpha, which carries the ruled tag, but keeps Bravo,
  // whose only tag is the other one, and the untagged charlie and Delta. A mode with different
  // capitals or a trailing space must match nothing, even where it resembles a deny mode: falling
  // back to "not denied" would expose every active project.
  const Case cases[] = {
      {key, "all_projects", everyActive, bothArchived},
      {key, "project_allow_list", {"alpha", "charlie"}, {"echo"}},
      {key, "project_deny_list", {"Bravo", "Delta"}, {"foxtrot"}},
      {key, "tag_allow_list", {"alpha"}, {"echo"}},
      {key, "tag_deny_list", {"Bravo", "charlie", "Delta"}, {"foxtrot"}},
      {key, "All_Projects", {}, {}},
      {key, "PROJECT_DENY_LIST", {}, {}},
      {key, "tag_deny_list ", {}, {}},
      {key, "", {}, {}},
      {bare, "all_projects", everyActive, bothArchived},
      {bare, "project_allow_list", {}, {}},
      {bare, "project_deny_list", everyActive, bothArchived},
      {bare, "tag_allow_list", {}, {}},
      {bare, "tag_deny_list", everyActive, bothArchived},
  };
  // The id 9999 belongs to no row and its name is in no expected list, so both checks must answer
  // false for it in each mode, all_projects included.
  const std::pair<std::int64_t, std::string> projects[] = {
      {alpha, "alpha"}, {bravo, "Bravo"},     {charlie, "charlie"}, {delta, "Delta"},
      {echo, "echo"},   {foxtrot, "foxtrot"}, {9999, "missing"},
  };
  const auto among = [](const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // 14 cases by 7 projects give 98 pairs, each asked both questions; the traces name the key, mode
  // and project of a failing one.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key == key ? "key with rules" : "key without rules") + ", mode \"" + c.mode + "\"");
    const ScopeMode mode{c.mode};
    auto listed = repo().ListAccessibleProjects(ctx_, c.key, mode);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(listed) << listed.error().Message();
    EXPECT_EQ(names(*listed), c.visible);
    for (const auto& [id, name] : projects) {
      SCOPED_TRACE(name);
      auto has = repo().HasProjectAccess(ctx_, c.key, mode, id);
      ASSERT_TRUE(has) << has.error().Message();
      EXPECT_EQ(*has, among(c.visible, name));
      auto inScope = repo().HasProjectInScope(ctx_, c.key, mode, id);
      ASSERT_TRUE(inScope) << inScope.error().Message();
      // Scope differs from access only for archived projects, so the expectation is the union of
      // the two lists.
      EXPECT_EQ(*inScope, among(c.visible, name) || among(c.archived, name));
    }
  }
}

TEST_F(APIKeysTest, ReplaceRulesKeepsPositiveIDsOnceAndClearsTheRest) {
  // The ids are not kept: the four rows get 1 to 4 in this order.
  for (const char* name : {"p1", "p2", "p3", "p4"}) insertProject(name);
  const std::int64_t key = createKey("h");
  // Gives the next call an old rule to remove; project 4 is absent from the second list and must
  // disappear.
  const std::int64_t first[] = {4};
  ASSERT_TRUE(repo().ReplaceProjectAccess(ctx_, key, first));

  // 0 and -1 are dropped and the second 3 is merged, leaving 2 and 3. No project has the id 0 or
  // -1, so passing them on would fail on the foreign key.
  const std::int64_t messy[] = {3, 0, -1, 3, 2};
  ASSERT_TRUE(repo().ReplaceProjectAccess(ctx_, key, messy));
  EXPECT_EQ(projectRuleIDs(key), (std::vector<std::int64_t>{2, 3}));

  // An empty list is a valid request that leaves the key without rules, not an error or a no-op.
  ASSERT_TRUE(repo().ReplaceProjectAccess(ctx_, key, {}));
  EXPECT_TRUE(projectRuleIDs(key).empty());
}

// Repeats here are not adjacent (9 is first and last), so removing only neighbouring duplicates
// without sorting first would fail.
TEST(NormalizeIDList, PositiveIDsOnceAscending) {
  const std::int64_t in[] = {9, 3, 0, -1, 3, 2, 9};
  EXPECT_EQ(normalizeIDList(in), (std::vector<std::int64_t>{2, 3, 9}));
  EXPECT_TRUE(normalizeIDList({}).empty());
}

// The key exists and tag 42 does not, so the tag reference is what fails. SQLite checks foreign
// keys only on connections where enforcement is on, so this also shows that it is on here.
TEST_F(APIKeysTest, RuleForAMissingTagFailsOnItsForeignKey) {
  const std::int64_t key = createKey("h");
  const std::int64_t rules[] = {42};
  auto got = repo().ReplaceTagAccess(ctx_, key, rules);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "insert api key tag access: FOREIGN KEY constraint failed");
}

// Both the projects and the tags are inserted and passed in reverse name order, so a result in id
// or insertion order would fail.
TEST_F(APIKeysTest, RuleListsIncludeArchivedProjectsInNameOrder) {
  const std::int64_t zulu = insertProject("zulu", false);
  const std::int64_t alpha = insertProject("Alpha");
  insertProject("unlisted");
  const std::int64_t tagB = insertTag("b");
  const std::int64_t tagA = insertTag("A");
  const std::int64_t key = createKey("h");
  const std::int64_t projects[] = {zulu, alpha};
  const std::int64_t tags[] = {tagB, tagA};
  ASSERT_TRUE(repo().ReplaceProjectAccess(ctx_, key, projects));
  ASSERT_TRUE(repo().ReplaceTagAccess(ctx_, key, tags));

  auto listedProjects = repo().ListProjectAccess(ctx_, key);
  ASSERT_TRUE(listedProjects) << listedProjects.error().Message();
  EXPECT_EQ(names(*listedProjects), (std::vector<std::string>{"Alpha", "zulu"}));
  auto listedTags = repo().ListTagAccess(ctx_, key);
  ASSERT_TRUE(listedTags) << listedTags.error().Message();
  ASSERT_EQ(listedTags->size(), 2u);
  EXPECT_EQ((*listedTags)[0].Name, "A");
  EXPECT_EQ((*listedTags)[1].Name, "b");

  ASSERT_TRUE(repo().ClearProjectAccess(ctx_, key));
  ASSERT_TRUE(repo().ClearTagAccess(ctx_, key));
  EXPECT_TRUE(repo().ListProjectAccess(ctx_, key)->empty());
  EXPECT_TRUE(repo().ListTagAccess(ctx_, key)->empty());
}

TEST_F(APIKeysTest, CreateStoresTrimmedFieldsAndReadsBack) {
  // The first user gets id 1, which CreatedByUserID names below.
  exec("INSERT INTO users (email, password_hash, role, is_active) VALUES ('a@x', 'h', 'admin', 1)");
  CreateAPIKeyParams p;
  p.Name = "  Build bot \t";
  p.KeyPrefix = " tdwl_abcdefghijkl ";
  p.KeyHash = " 0123abcd ";
  p.Description = " nightly ";
  p.ScopeMode = ScopeMode{ScopeMode::TagDenyList};
  // Upload and manage are on, download and delete off, so mixing up two neighbouring permission
  // columns would show in the values read back.
  p.CanUpload = true;
  p.CanManageProjects = true;
  p.IsActive = true;
  p.ExpiresAt = kNoon + 500ms;  // stored at whole seconds
  p.CreatedByUserID = 1;

  auto key = repo().Create(ctx_, p);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_GT(key->ID, 0);
  EXPECT_EQ(key->Name, "Build bot");
  EXPECT_EQ(key->KeyPrefix, "tdwl_abcdefghijkl");
  EXPECT_EQ(key->KeyHash, "0123abcd");
  EXPECT_EQ(key->Description, "nightly");
  EXPECT_EQ(key->ScopeMode.Value, "tag_deny_list");
  EXPECT_FALSE(key->CanDownload);
  EXPECT_TRUE(key->CanUpload);
  EXPECT_FALSE(key->CanDelete);
  EXPECT_TRUE(key->CanManageProjects);
  EXPECT_TRUE(key->IsActive);
  EXPECT_EQ(key->ExpiresAt, kNoon);
  EXPECT_EQ(key->CreatedByUserID, 1);
  EXPECT_FALSE(key->LastUsedAt);
  EXPECT_EQ(key->CreatedAt, key->UpdatedAt);
}

// The second hash has spaces around it and collides only once trimmed, so trimming must happen
// before the unique constraint is checked. The conflict marker and the wrapped database error are
// joined by a line break, and base::Is has to find the marker inside that pair.
TEST_F(APIKeysTest, RepeatedHashIsAConflict) {
  createKey("same");
  auto again = repo().Create(ctx_, keyParams(" same "));
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), ErrConflict));
  EXPECT_EQ(again.error().Message(), "record conflict\ninsert api key: UNIQUE constraint failed: api_keys.key_hash");
}

TEST_F(APIKeysTest, GetByHashTrimsButComparesExactly) {
  const std::int64_t id = createKey("abc123");
  auto found = repo().GetByHash(ctx_, "  abc123\n");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->ID, id);

  // Another letter case and a mere prefix must both miss.
  for (const char* miss : {"ABC123", "abc12", ""}) {
    SCOPED_TRACE(miss);
    auto missing = repo().GetByHash(ctx_, miss);
    ASSERT_FALSE(missing);
    // The contract is ErrNotFound itself, unwrapped, hence SameAs and not the base::Is used for
    // conflicts.
    EXPECT_TRUE(missing.error().SameAs(ErrNotFound));
  }
}

TEST_F(APIKeysTest, UpdateChangesTheEditableFieldsOnly) {
  exec("INSERT INTO users (email, password_hash, role, is_active) VALUES ('a@x', 'h', 'admin', 1)");
  CreateAPIKeyParams created = keyParams("h");
  // Set so that the update, which gives no expiry, has one to remove.
  created.ExpiresAt = kNoon;
  created.CreatedByUserID = 1;
  const std::int64_t id = repo().Create(ctx_, created)->ID;
  insertProject("p");
  const std::int64_t rules[] = {1};
  ASSERT_TRUE(repo().ReplaceProjectAccess(ctx_, id, rules));

  // CanDownload stays false here although the key was created with it. Update overwrites the whole
  // set of flags, so a caller must pass each permission it wants to keep.
  UpdateAPIKeyParams p;
  p.Name = " renamed ";
  p.Description = " new ";
  p.ScopeMode = ScopeMode{ScopeMode::TagAllowList};
  p.CanDelete = true;
  auto updated = repo().Update(ctx_, id, p);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(updated->Name, "renamed");
  EXPECT_EQ(updated->Description, "new");
  EXPECT_EQ(updated->ScopeMode.Value, "tag_allow_list");
  EXPECT_FALSE(updated->CanDownload);
  EXPECT_TRUE(updated->CanDelete);
  EXPECT_FALSE(updated->ExpiresAt);  // an absent expiry removes it
  EXPECT_EQ(updated->KeyHash, "h");
  EXPECT_EQ(updated->KeyPrefix, "tdwl_h");
  EXPECT_TRUE(updated->IsActive);
  EXPECT_EQ(updated->CreatedByUserID, 1);
  // The mode moved to tags, yet the project rule must survive, since Update leaves the rule tables
  // alone.
  EXPECT_EQ(projectRuleIDs(id), std::vector<std::int64_t>{1});
}

TEST_F(APIKeysTest, SetActiveAndTouchLastUsedAt) {
  const std::int64_t id = createKey("h");
  ASSERT_TRUE(repo().SetActive(ctx_, id, false));
  EXPECT_FALSE(repo().GetByID(ctx_, id)->IsActive);
  ASSERT_TRUE(repo().SetActive(ctx_, id, true));
  EXPECT_TRUE(repo().GetByID(ctx_, id)->IsActive);

  ASSERT_TRUE(repo().TouchLastUsedAt(ctx_, id, kNoon + 700ms));
  // Reads the column as text to check the stored form itself. The 700 ms are cut off, not rounded,
  // which would have given 12:00:01.
  std::string stored;
  ASSERT_TRUE(t_.DB().QueryRowContext(ctx_, "SELECT last_used_at FROM api_keys WHERE id = ?", id).Scan(stored));
  EXPECT_EQ(stored, "2025-03-01T12:00:00Z");
}

TEST_F(APIKeysTest, UnknownKeyIsNotFound) {
  const std::int64_t unknown = 77;
  // Drops the key from a result and keeps its error, so calls that return a key fit in the same
  // table as calls that return nothing.
  const auto withoutValue = [](const auto& result) -> base::Result<void> {
    if (!result) return base::Fail(result.error());
    return {};
  };
  // An SQL UPDATE that matches no row succeeds, so the three writing calls have to notice that
  // case themselves and report it.
  const std::pair<const char*, base::Result<void>> results[] = {
      {"GetByID", withoutValue(repo().GetByID(ctx_, unknown))},
      {"Update", withoutValue(repo().Update(ctx_, unknown, UpdateAPIKeyParams{}))},
      {"SetActive", repo().SetActive(ctx_, unknown, false)},
      {"TouchLastUsedAt", repo().TouchLastUsedAt(ctx_, unknown, kNoon)},
  };
  for (const auto& [op, result] : results) {
    SCOPED_TRACE(op);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().SameAs(ErrNotFound));
  }
}

TEST_F(APIKeysTest, ListCountsRulesAndPutsActiveKeysFirst) {
  for (const char* name : {"p1", "p2"}) insertProject(name);
  for (const char* name : {"t1", "t2", "t3"}) insertTag(name);
  const std::int64_t revoked = createKey("revoked");
  const std::int64_t older = createKey("older");
  const std::int64_t newer = createKey("newer");
  // Two project rules and three tag rules: joining both tables gives 2 x 3 = 6 rows, so a plain
  // count would report 6 for each.
  const std::int64_t projects[] = {1, 2};
  const std::int64_t tags[] = {1, 2, 3};
  ASSERT_TRUE(repo().ReplaceProjectAccess(ctx_, older, projects));
  ASSERT_TRUE(repo().ReplaceTagAccess(ctx_, older, tags));
  ASSERT_TRUE(repo().SetActive(ctx_, revoked, false));
  // The revoked key is the most recently changed; it still comes last.
  exec("UPDATE api_keys SET updated_at = '2030-01-01T00:00:00Z' WHERE id = ?", revoked);
  // The times are written by hand after the other changes, so the expected order does not depend
  // on the clock.
  exec("UPDATE api_keys SET updated_at = '2024-01-01T00:00:00Z' WHERE id = ?", older);
  exec("UPDATE api_keys SET updated_at = '2024-06-01T00:00:00Z' WHERE id = ?", newer);

  auto list = repo().List(ctx_);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].APIKey.ID, newer);
  EXPECT_EQ((*list)[1].APIKey.ID, older);
  EXPECT_EQ((*list)[2].APIKey.ID, revoked);
  // Counted per table, not over the product of the two joins.
  EXPECT_EQ((*list)[1].ProjectRuleCount, 2);
  EXPECT_EQ((*list)[1].TagRuleCount, 3);
  EXPECT_EQ((*list)[0].ProjectRuleCount, 0);
  EXPECT_EQ((*list)[0].TagRuleCount, 0);
}

TEST_F(APIKeysTest, UnreadableRowNamesTheReadThatFailed) {
  const std::int64_t id = createKey("h");
  // A space replaces the T and the Z is gone, which the time parser must reject.
  exec("UPDATE api_keys SET created_at = '2025-03-01 12:00:00' WHERE id = ?", id);
  auto one = repo().GetByID(ctx_, id);
  ASSERT_FALSE(one);
  // rfind with position 0 tests for a prefix, leaving the parser's own wording after it open.
  EXPECT_EQ(one.error().Message().rfind("scan api key by id: parse api key created_at: ", 0), 0u)
      << one.error().Message();
  // One unreadable row fails the whole list instead of being skipped, and the inner text says "api
  // key list" to tell this read from the single one.
  auto list = repo().List(ctx_);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message().rfind("scan api key list item: parse api key list created_at: ", 0), 0u)
      << list.error().Message();
}

}  // namespace
}  // namespace tidewell::db
