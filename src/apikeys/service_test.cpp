/*
 * Drives the key service through its public calls against a SQLite test database, then checks both
 * the answers and the rows left behind with plain SQL. The fixture builds a new service for each
 * call, but they share one store, one settable clock and one scripted random source, so a test
 * controls expiry and key bytes from outside. Helpers throw when a setup step fails, while the
 * calls being tested are asserted in place. The authentication cases run through Authenticate and
 * AuthenticateReading alike, so the two entry points must keep the same answers, errors and
 * stamps.
 */
#include "apikeys/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apikeys/key.h"
#include "apikeys/reach.h"
#include "base/timestamp.h"
#include "db/errors.h"
#include "support/log_capture.h"
#include "support/test_database.h"

namespace tidewell::apikeys {
namespace {

using base::Context;
using namespace std::chrono_literals;

// A whole second on purpose: stored use stamps are cut to the second, so a use at this instant
// reads back equal, and offsets such as 400ms or 1s fall on a known side of the cut.
const base::Time kNoon = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 12h;

// Hands out one fill byte per draw, repeating the last one; or fails.
class ScriptedRandom final : public base::RandomSource {
 public:
  // An empty script makes each draw fail. With {0xAA, 0xAA, 0xBB} the first two draws are all 0xAA
  // and each later one is all 0xBB.
  explicit ScriptedRandom(std::deque<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  // One call is one draw whatever the buffer size, so a test can predict the whole key from one
  // byte. Failing draws are counted as well.
  base::Result<void> Fill(std::span<unsigned char> out) override {
    ++draws;
    if (bytes_.empty()) return base::Fail("random source broke");
    std::fill(out.begin(), out.end(), bytes_.front());
    // The last byte stays in the queue. Popping it would turn the next draw into a failure instead
    // of a repeat, and the endless hash conflict could not be scripted.
    if (bytes_.size() > 1) bytes_.pop_front();
    return {};
  }

  int draws = 0;

 private:
  std::deque<unsigned char> bytes_;
};

// The smallest settings that pass validation: a name, a scope mode and one permission. Tests
// change only the field they are about.
CreateParams downloadKey(const char* mode = db::ScopeMode::AllProjects) {
  CreateParams p;
  p.Name = "CI";
  p.ScopeMode = db::ScopeMode{mode};
  p.CanDownload = true;
  return p;
}

class ServiceTest : public ::testing::Test {
 protected:
  // The service keeps pointers to clock_ and random_, so setting the clock between calls affects
  // the next one, and successive services go on through the same byte script.
  Service service() { return NewService(t_.Store(), clock_, random_, &log_.Logger()); }

  // The actor of every change here; no user row is needed, audit rows keep copies.
  const audit::Actor admin_{.UserID = 1, .Email = "ops@example.com", .ClientAddr = "192.0.2.1"};

  // Throws rather than asserting, because a fatal gtest assertion only leaves the helper it stands
  // in; the exception ends the whole test.
  template <typename... A>
  void exec(std::string_view sql, const A&... args) const {
    auto done = t_.DB().ExecContext(ctx_, sql, args...);
    if (!done) throw std::runtime_error(done.error().Message());
  }

  template <typename... A>
  std::int64_t count(std::string_view sql, const A&... args) const {
    std::int64_t n = -1;
    auto ok = t_.DB().QueryRowContext(ctx_, sql, args...).Scan(n);
    if (!ok) throw std::runtime_error(ok.error().Message());
    return n;
  }

  // Returns the ids in the order of the query, whose single placeholder is the key id. Callers
  // compare whole vectors, so their SQL needs an ORDER BY.
  std::vector<std::int64_t> ids(std::string_view sql, std::int64_t key) const {
    auto rows = t_.DB().QueryContext(ctx_, sql, key);
    if (!rows) throw std::runtime_error(rows.error().Message());
    std::vector<std::int64_t> out;
    while (rows->Next()) {
      std::int64_t id = 0;
      if (!rows->Scan(id)) throw std::runtime_error("scan");
      out.push_back(id);
    }
    return out;
  }

  std::vector<std::int64_t> projectRules(std::int64_t key) const {
    return ids("SELECT project_id FROM api_key_project_access WHERE api_key_id = ? ORDER BY project_id", key);
  }
  std::vector<std::int64_t> tagRules(std::int64_t key) const {
    return ids("SELECT tag_id FROM api_key_tag_access WHERE api_key_id = ? ORDER BY tag_id", key);
  }

  // Call it once, on an empty table: the rows then get ids 1 to n, which the tests use as literals
  // in rules and expected results.
  void insertProjects(int n) const {
    for (int i = 1; i <= n; ++i) {
      exec("INSERT INTO projects (name, slug, description) VALUES (?, ?, '')", "p" + std::to_string(i),
           "p" + std::to_string(i));
    }
  }
  void insertTags(int n) const {
    for (int i = 1; i <= n; ++i) {
      exec("INSERT INTO tags (name, slug, description) VALUES (?, ?, '')", "t" + std::to_string(i),
           "t" + std::to_string(i));
    }
  }

  // For keys that are a test's setup. Keep the result if the key is presented later, since RawKey
  // cannot be read back from the database.
  CreateResult create(const CreateParams& p) {
    auto created = service().Create(ctx_, p, admin_);
    if (!created) throw std::runtime_error(created.error().Message());
    return *created;
  }

  // Authenticate, or AuthenticateReading with reads that note the key they get.
  enum class Way { Plain, Reading };
  struct Authenticated {
    base::Result<AuthState> got;
    // Stays empty for Way::Plain, which has no reads, and for a refused key; only a successful
    // Way::Reading fills it.
    std::optional<std::int64_t> readFor;  // the key the reads ran for
  };
  // Lets one table of cases cover both entry points. The callback also checks that the reads run
  // at most once per call.
  Authenticated authenticate(Way way, std::string_view presented) {
    if (way == Way::Plain) return {service().Authenticate(ctx_, presented), std::nullopt};
    std::optional<std::int64_t> readFor;
    auto got = service().AuthenticateReading(ctx_, presented, [&](const db::APIKey& key) {
      EXPECT_FALSE(readFor) << "reads ran twice";
      readFor = key.ID;
    });
    return {std::move(got), readFor};
  }
  static constexpr Way kWays[] = {Way::Plain, Way::Reading};
  static const char* name(Way way) { return way == Way::Plain ? "Authenticate" : "AuthenticateReading"; }

  testing::TestDatabase t_;
  testing::LogCapture log_;
  Context ctx_ = Context::Background();
  base::FixedClock clock_{kNoon};
  // Each key or create token takes one byte, so nine can be made in a test before 0x08 repeats. A
  // tenth key would draw the hash of the ninth again and fail after its retries; extend the list
  // when a test needs more.
  ScriptedRandom random_{{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
};

TEST(Key, FormatPrefixAndHash) {
  // 0xFB bytes give the two characters where the URL-safe alphabet differs.
  ScriptedRandom random({0xFB});
  auto key = generateAPIKey(random);
  ASSERT_TRUE(key) << key.error().Message();
  // Three 0xFB bytes split into the 6-bit values 62, 63, 47 and 59, which encode as "-_v7". Of 32
  // bytes, ten such groups use 30; the last two give 62, 63 and 44, hence "-_s" without padding.
  // That is 43 characters, and 48 with the fixed "tdwl_".
  std::string body;
  for (int i = 0; i < 10; ++i) body += "-_v7";
  EXPECT_EQ(key->Raw, "tdwl_" + body + "-_s");
  EXPECT_EQ(key->Raw.size(), 48u);
  // The display prefix is the first 17 characters of the raw key: the five fixed ones and twelve
  // of the random body.
  EXPECT_EQ(key->Prefix, "tdwl_-_v7-_v7-_v7");
  EXPECT_EQ(key->Hash, base::Sha256Hex(key->Raw));
  // The published SHA-256 digest of "abc" pins the hash independently of base::Sha256Hex. A salt
  // or another digest would change it, and keys already stored could no longer be found by hash.
  EXPECT_EQ(hashAPIKey("abc"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");

  ScriptedRandom broken({});
  auto failed = generateAPIKey(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "generate api key: random source broke");
}

TEST_F(ServiceTest, CreatedKeyIsStoredByPrefixAndHashOnly) {
  const Service real = NewService(t_.Store());  // the operating system's random source
  auto created = real.Create(ctx_, downloadKey(), admin_);
  ASSERT_TRUE(created) << created.error().Message();
  const std::string& raw = created->RawKey;
  ASSERT_EQ(raw.size(), 48u);
  EXPECT_EQ(raw.substr(0, 5), "tdwl_");
  // Only the 43 characters after the fixed prefix are random, and each must come from the URL-safe
  // base64 alphabet.
  EXPECT_TRUE(std::all_of(raw.begin() + 5, raw.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  })) << raw;
  EXPECT_EQ(created->APIKey.KeyPrefix, raw.substr(0, 17));
  EXPECT_EQ(created->APIKey.KeyHash, base::Sha256Hex(raw));
  EXPECT_TRUE(created->APIKey.IsActive);
  // The raw key itself is stored nowhere, and its hash only in its row.
  EXPECT_EQ(count("SELECT count(*) FROM api_keys WHERE instr(name || key_prefix || key_hash || description, ?) > 0",
                  raw.substr(5)),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs"), 1);
  // The audit entry may show the 17-character display prefix, so the search uses the 31 characters
  // after it, which must not appear, and neither may the hash.
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs WHERE instr(summary || actor_key_prefix, ?) > 0 "
                  "OR instr(summary, ?) > 0",
                  raw.substr(17), created->APIKey.KeyHash),
            0);
}

// The first key takes draw one. The second key's first draw repeats 0xAA and hits the stored hash,
// so it draws again and gets 0xBB: three draws for two keys.
TEST_F(ServiceTest, HashConflictDrawsANewKey) {
  ScriptedRandom sameThenNew({0xAA, 0xAA, 0xBB});
  const Service s = NewService(t_.Store(), clock_, sameThenNew);
  auto first = s.Create(ctx_, downloadKey(), admin_);
  ASSERT_TRUE(first) << first.error().Message();
  auto second = s.Create(ctx_, downloadKey(), admin_);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(sameThenNew.draws, 3);
  EXPECT_NE(second->RawKey, first->RawKey);
  EXPECT_EQ(count("SELECT count(*) FROM api_keys"), 2);
}

// The second key asks for another scope mode to show that the hash alone makes the conflict. One
// draw for the stored key plus createRetryLimit failed ones makes five.
TEST_F(ServiceTest, FourConflictsInARowGiveUp) {
  ScriptedRandom always({0xAA});
  const Service s = NewService(t_.Store(), clock_, always);
  ASSERT_TRUE(s.Create(ctx_, downloadKey(), admin_));
  auto again = s.Create(ctx_, downloadKey(db::ScopeMode::ProjectDenyList), admin_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "create api key: could not generate a unique key");
  EXPECT_EQ(always.draws, 1 + createRetryLimit);
  EXPECT_EQ(count("SELECT count(*) FROM api_keys"), 1);
}

// The error keeps generateAPIKey's own text, without a "create api key: " prefix in front of it.
TEST_F(ServiceTest, RandomSourceFailureStoresNothing) {
  ScriptedRandom broken({});
  auto got = NewService(t_.Store(), clock_, broken).Create(ctx_, downloadKey(), admin_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "generate api key: random source broke");
  EXPECT_EQ(count("SELECT count(*) FROM api_keys"), 0);
}

TEST_F(ServiceTest, ValidationMessagesInTheirOrder) {
  struct Case {
    const char* name;
    const char* mode;
    bool download;
    const char* want;
  };
  // Rows with several faults fix the order of the checks: name first, then scope mode, then
  // permissions. The first row breaks all three and reports the name. A name of Unicode blanks
  // counts as empty, and modes must match exactly, so neither a capital letter nor a leading space
  // is forgiven.
  const Case cases[] = {
      {"  \t ", "bogus", false, "api key name is required"},
      {"\u00a0\u3000", "all_projects", true, "api key name is required"},
      {"CI", "All_Projects", false, "api key scope mode is required"},
      {"CI", " all_projects", true, "api key scope mode is required"},
      {"CI", "", true, "api key scope mode is required"},
      {"CI", "tag_allow_list", false, "select at least one permission"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.mode);
    CreateParams p = downloadKey(c.mode);
    p.Name = c.name;
    p.CanDownload = c.download;
    auto created = service().Create(ctx_, p, admin_);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().Message(), c.want);

    UpdateParams u;
    u.Name = p.Name;
    u.ScopeMode = p.ScopeMode;
    u.CanDownload = p.CanDownload;
    // No key with id 1 exists, so getting the validation message instead of "record not found"
    // shows that Update checks its settings before it looks for the row.
    auto updated = service().Update(ctx_, 1, u, admin_);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().Message(), c.want);
  }
  // Create must validate before it draws; a rejected form uses up no randomness.
  EXPECT_EQ(random_.draws, 0);
  EXPECT_EQ(count("SELECT count(*) FROM api_keys"), 0);
}

TEST_F(ServiceTest, CreateKeepsOnlyTheRulesOfItsMode) {
  // Rules refer to their project or tag by foreign key, so ids up to 5 and 7 have to exist before
  // a key can name them.
  insertProjects(5);
  insertTags(7);
  struct Case {
    const char* mode;
    std::vector<std::int64_t> wantProjects, wantTags;
  };
  const Case cases[] = {
      {"project_allow_list", {3, 5}, {}}, {"project_deny_list", {3, 5}, {}}, {"tag_allow_list", {}, {2, 7}},
      {"tag_deny_list", {}, {2, 7}},      {"all_projects", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CreateParams p = downloadKey(c.mode);
    // Zero, negative and repeated ids are dropped before storing: {3, 0, 3, -1, 5} becomes {3, 5},
    // and {7, 2, 7} becomes {2, 7}. Both lists are sent in every mode, so the list that the mode
    // does not use must be discarded rather than stored.
    p.ProjectIDs = {3, 0, 3, -1, 5};
    p.TagIDs = {7, 2, 7};
    const CreateResult created = create(p);
    EXPECT_EQ(projectRules(created.APIKey.ID), c.wantProjects);
    EXPECT_EQ(tagRules(created.APIKey.ID), c.wantTags);
  }
}

// Project 12 is never inserted, so the rule breaks the foreign key. The key and its rules share a
// transaction, so the key row must be gone too.
TEST_F(ServiceTest, RuleNamingAMissingProjectStoresNoKey) {
  CreateParams p = downloadKey(db::ScopeMode::ProjectAllowList);
  p.ProjectIDs = {12};
  auto got = service().Create(ctx_, p, admin_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "create api key: insert api key project access: FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT count(*) FROM api_keys"), 0);
}

TEST_F(ServiceTest, UpdateReplacesSettingsAndRulesTogether) {
  insertTags(2);
  exec("INSERT INTO users (email, password_hash, role, is_active) VALUES ('a@x', 'h', 'admin', 1)");
  CreateParams p = downloadKey(db::ScopeMode::TagDenyList);
  p.TagIDs = {1, 2};
  p.ExpiresAt = kNoon + 24h;
  p.CreatedByUserID = 1;
  const CreateResult created = create(p);
  const std::int64_t id = created.APIKey.ID;

  // Update replaces settings instead of merging them. ExpiresAt and CanDownload are left unset
  // here, so the old expiry is cleared and the download permission is lost. Tag 1 is sent as well,
  // but all_projects keeps no rules.
  UpdateParams u;
  u.Name = " Renamed ";
  u.ScopeMode = db::ScopeMode{db::ScopeMode::AllProjects};
  u.CanUpload = true;
  u.TagIDs = {1};
  auto updated = service().Update(ctx_, id, u, admin_);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(updated->Name, "Renamed");
  EXPECT_EQ(updated->ScopeMode.Value, "all_projects");
  EXPECT_FALSE(updated->CanDownload);
  EXPECT_TRUE(updated->CanUpload);
  EXPECT_FALSE(updated->ExpiresAt);
  EXPECT_EQ(updated->KeyHash, created.APIKey.KeyHash);
  EXPECT_EQ(updated->KeyPrefix, created.APIKey.KeyPrefix);
  EXPECT_EQ(updated->CreatedByUserID, 1);
  EXPECT_TRUE(updated->IsActive);
  EXPECT_TRUE(tagRules(id).empty());

  // A failing rule undoes the row change too.
  UpdateParams bad;
  bad.Name = "Broken";
  bad.ScopeMode = db::ScopeMode{db::ScopeMode::TagAllowList};
  bad.CanDownload = true;
  // Tag 1 exists and tag 99 does not, so the list is half valid. The rollback must leave neither
  // the rule for tag 1 nor the new name.
  bad.TagIDs = {1, 99};
  auto failed = service().Update(ctx_, id, bad, admin_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "update api key: insert api key tag access: FOREIGN KEY constraint failed");
  auto kept = service().GetByID(ctx_, id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Name, "Renamed");
  EXPECT_EQ(kept->ScopeMode.Value, "all_projects");
  EXPECT_TRUE(tagRules(id).empty());
}

// Create, update, revoke and activate each leave one entry. The update that fails on project 99
// must leave none, or the list below would hold a fifth.
TEST_F(ServiceTest, EveryChangeIsRecordedInItsTransaction) {
  insertProjects(3);
  CreateParams p = downloadKey(db::ScopeMode::ProjectAllowList);
  p.ProjectIDs = {3, 1};
  const db::APIKey key = create(p).APIKey;
  UpdateParams u;
  u.Name = "CI";
  u.ScopeMode = db::ScopeMode{db::ScopeMode::ProjectAllowList};
  u.CanDownload = true;
  u.CanUpload = true;
  u.ProjectIDs = {1};
  ASSERT_TRUE(service().Update(ctx_, key.ID, u, admin_));
  ASSERT_TRUE(service().SetActive(ctx_, key.ID, false, admin_));
  ASSERT_TRUE(service().SetActive(ctx_, key.ID, true, admin_));
  // Failures record nothing: a rule naming a missing project, an unknown key.
  u.ProjectIDs = {99};
  ASSERT_FALSE(service().Update(ctx_, key.ID, u, admin_));
  auto unknown = service().SetActive(ctx_, key.ID + 1, false, admin_);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().SameAs(db::ErrNotFound));

  auto page = t_.Store().AuditLogs.List(ctx_, {.TargetType = "api_key", .TargetID = key.ID});
  ASSERT_TRUE(page) << page.error().Message();
  // Newest first, with the summaries compared as exact text, so field order counts. An update
  // lists only what changed: the name and scope mode stay the same and are absent. Project ids are
  // written sorted, so the {3, 1} given at creation appears as [1,3].
  const struct {
    const char* action;
    std::string summary;
  } want[] = {
      {"api_key.activate", R"({"name":"CI","key_prefix":")" + key.KeyPrefix + R"("})"},
      {"api_key.revoke", R"({"name":"CI","key_prefix":")" + key.KeyPrefix + R"("})"},
      {"api_key.update", R"({"permissions":{"from":["can_download"],"to":["can_download","can_upload"]},)"
                         R"("project_ids":{"from":[1,3],"to":[1]}})"},
      {"api_key.create", R"({"name":"CI","key_prefix":")" + key.KeyPrefix +
                             R"(","scope_mode":"project_allow_list","permissions":["can_download"],)"
                             R"("expires_at":null,"project_ids":[1,3],"tag_ids":[]})"},
  };
  ASSERT_EQ(page->Entries.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].action);
    EXPECT_EQ(page->Entries[i].Action, want[i].action);
    EXPECT_EQ(page->Entries[i].Summary, want[i].summary);
    EXPECT_EQ(page->Entries[i].ActorUserID, 1);
    EXPECT_EQ(page->Entries[i].ActorEmail, "ops@example.com");
    EXPECT_EQ(page->Entries[i].ClientAddr, "192.0.2.1");
  }
}

TEST_F(ServiceTest, AKeyIsIssuedWhenItsAuditEntryFails) {
  // RAISE(ABORT) undoes only the refused insert and leaves the transaction open, so the key can
  // still be committed. The failure then shows up in the captured log and not in the result of
  // Create.
  exec("CREATE TRIGGER audit_refused BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  auto got = service().Create(ctx_, downloadKey(), admin_);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(count("SELECT count(*) FROM api_keys"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs"), 0);
  EXPECT_NE(log_.Text().find("level=ERROR msg=\"audit log write failed\" action=api_key.create error=\"write audit "
                             "log: insert audit log: audit refused\""),
            std::string::npos)
      << log_.Text();
}

// The settings are valid, so the call gets past validation and fails on the missing row. The text
// must be the bare "record not found", without "update api key: ".
TEST_F(ServiceTest, UpdateOfAnUnknownKeyIsNotFoundWithoutPrefix) {
  UpdateParams u;
  u.Name = "x";
  u.ScopeMode = db::ScopeMode{db::ScopeMode::AllProjects};
  u.CanDelete = true;
  auto got = service().Update(ctx_, 5, u, admin_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), db::ErrNotFound));
  EXPECT_EQ(got.error().Message(), "record not found");
}

// Project 1 exists and is active too, so it is hidden only because the allow list does not name
// it.
TEST_F(ServiceTest, VisibilityUsesTheKeysOwnModeAndRules) {
  insertProjects(2);
  CreateParams p = downloadKey(db::ScopeMode::ProjectAllowList);
  p.ProjectIDs = {2};
  const db::APIKey key = create(p).APIKey;
  auto visible = service().ListAccessibleProjects(ctx_, key);
  ASSERT_TRUE(visible) << visible.error().Message();
  ASSERT_EQ(visible->size(), 1u);
  EXPECT_EQ((*visible)[0].ID, 2);
  EXPECT_TRUE(*service().CanAccessProject(ctx_, key, 2));
  EXPECT_FALSE(*service().CanAccessProject(ctx_, key, 1));
}

TEST_F(ServiceTest, ACreateTokenMakesOneKeyHoweverOftenItIsSent) {
  CreateParams p = downloadKey();
  p.CreateToken = "form-token-1";
  const CreateResult first = create(p);
  EXPECT_FALSE(first.AlreadyCreated);
  EXPECT_FALSE(first.RawKey.empty());
  // Like the key itself, the create token is stored as its SHA-256 hash.
  EXPECT_EQ(count("SELECT count(*) FROM api_keys WHERE create_token_hash = ?", base::Sha256Hex("form-token-1")), 1);

  // Even with other settings, the token names the key it made: nothing new,
  // no secret, no audit entry.
  const std::int64_t auditRows = count("SELECT count(*) FROM audit_logs");
  p.Name = "Renamed";
  const CreateResult again = create(p);
  EXPECT_TRUE(again.AlreadyCreated);
  EXPECT_TRUE(again.RawKey.empty());
  EXPECT_EQ(again.APIKey.ID, first.APIKey.ID);
  EXPECT_EQ(again.APIKey.Name, "CI");
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs"), auditRows);

  // A new token makes a new key, and an empty one means no token at all, so sending it twice makes
  // two keys. With the first key that gives four.
  p.CreateToken = "form-token-2";
  EXPECT_FALSE(create(p).AlreadyCreated);
  p.CreateToken.clear();
  EXPECT_FALSE(create(p).AlreadyCreated);
  EXPECT_FALSE(create(p).AlreadyCreated);
  EXPECT_EQ(count("SELECT count(*) FROM api_keys"), 4);
}

TEST_F(ServiceTest, CreateTokensAreRandom) {
  auto a = service().NewCreateToken();
  auto b = service().NewCreateToken();
  ASSERT_TRUE(a && b);
  // 32 bytes are 256 bits, which take 43 base64 characters of 6 bits when no padding is added.
  EXPECT_EQ(a->size(), 43u);
  // Both services draw from the same script, the first getting 0x00 and the second 0x01, so the
  // tokens differ only if each call makes a draw of its own.
  EXPECT_NE(*a, *b);
  ScriptedRandom broken({});
  auto failed = NewService(t_.Store(), clock_, broken).NewCreateToken();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("generate create token: ")) << failed.error().Message();
}

// The reach of settings in a form matches what the stored key then sees.
TEST_F(ServiceTest, ReachedProjectsAgreesWithTheStoredKeysVisibility) {
  insertProjects(4);  // p4 is archived
  insertTags(2);
  exec("UPDATE projects SET is_active = 0 WHERE id = 4");
  // Project 1 has tag 1, project 2 has tag 2, project 3 has none, and archived project 4 shares
  // tag 1, so a result that lists 4 has ignored the archived state.
  exec("INSERT INTO project_tags (project_id, tag_id) VALUES (1, 1), (2, 2), (4, 1)");
  struct Case {
    const char* mode;
    std::vector<std::int64_t> projects, tags;
    std::vector<std::int64_t> want;
  };
  // A tag allow list wants all its tags on a project: {1} reaches project 1, while {1, 2} reaches
  // nothing, as no project has both. A tag deny list needs just one match to hide a project, so
  // {1, 2} leaves only the untagged 3. An empty allow list reaches nothing and an empty deny list
  // each active project.
  const std::vector<Case> cases = {
      {db::ScopeMode::AllProjects, {}, {}, {1, 2, 3}},     {db::ScopeMode::ProjectAllowList, {}, {}, {}},
      {db::ScopeMode::ProjectAllowList, {2, 4}, {}, {2}},  {db::ScopeMode::ProjectDenyList, {}, {}, {1, 2, 3}},
      {db::ScopeMode::ProjectDenyList, {1, 2, 3}, {}, {}}, {db::ScopeMode::TagAllowList, {}, {1}, {1}},
      {db::ScopeMode::TagAllowList, {1, 2}, {}, {}},       {db::ScopeMode::TagDenyList, {}, {1}, {2, 3}},
      {db::ScopeMode::TagDenyList, {}, {1, 2}, {3}},
  };
  const std::vector<db::ProjectListItem> projects = t_.Store().Projects.List(ctx_).value();
  const std::vector<db::ProjectTagLink> links = t_.Store().Projects.ListTagLinks(ctx_).value();
  std::vector<ProjectScopeFacts> facts;
  for (const db::ProjectListItem& item : projects) {
    ProjectScopeFacts f{item.Project.ID, item.Project.IsActive, {}};
    for (const db::ProjectTagLink& link : links) {
      if (link.ProjectID == f.ID) f.TagIDs.push_back(link.TagID);
    }
    facts.push_back(std::move(f));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " with " + std::to_string(c.projects.size()) + " projects, " +
                 std::to_string(c.tags.size()) + " tags");
    std::vector<std::int64_t> reached = ReachedProjects(db::ScopeMode{c.mode}, facts, c.projects, c.tags);
    // Neither call is relied on for an order, so both id lists are sorted before they are
    // compared.
    std::ranges::sort(reached);
    EXPECT_EQ(reached, c.want);

    CreateParams p = downloadKey(c.mode);
    p.ProjectIDs = c.projects;
    p.TagIDs = c.tags;
    // Each of the nine cases creates a key and so uses one of the nine bytes in random_; a tenth
    // case needs a longer script.
    const std::vector<db::Project> visible = service().ListAccessibleProjects(ctx_, create(p).APIKey).value();
    std::vector<std::int64_t> seen;
    for (const db::Project& project : visible) {
      seen.push_back(project.ID);
    }
    std::ranges::sort(seen);
    EXPECT_EQ(seen, reached);
  }
  // A mode that does not match exactly reaches no project, so an unknown value grants nothing.
  EXPECT_TRUE(ReachedProjects(db::ScopeMode{"All_Projects"}, facts, {}, {}).empty());
}

TEST_F(ServiceTest, AuthenticateAcceptsOnlyLiveIssuedKeys) {
  const CreateResult live = create(downloadKey());
  CreateParams revokedParams = downloadKey();
  const CreateResult revoked = create(revokedParams);
  ASSERT_TRUE(service().SetActive(ctx_, revoked.APIKey.ID, false, admin_));
  CreateParams expiringParams = downloadKey();
  expiringParams.ExpiresAt = kNoon + 1s;
  const CreateResult expiring = create(expiringParams);

  struct Case {
    const char* label;
    std::string presented;
    base::Time now;
    std::int64_t wantID;  // 0: refused
  };
  // Blanks around the key are trimmed before hashing, but a key one character short hashes to
  // something else and is not found. A key that expires at noon plus 1s still works at noon and is
  // refused at the very second of expiry.
  const Case cases[] = {
      {"as issued", live.RawKey, kNoon, live.APIKey.ID},
      {"blanks around", " \t" + live.RawKey + "\r\n", kNoon, live.APIKey.ID},
      {"empty", "", kNoon, 0},
      {"only blanks", "  \t", kNoon, 0},
      {"never issued", "tdwl_" + std::string(43, 'Q'), kNoon, 0},
      {"one character short", live.RawKey.substr(0, 47), kNoon, 0},
      {"revoked", revoked.RawKey, kNoon, 0},
      {"a second before expiry", expiring.RawKey, kNoon, expiring.APIKey.ID},
      {"expiry equal to now", expiring.RawKey, kNoon + 1s, 0},
      {"after expiry", expiring.RawKey, kNoon + 1h, 0},
  };
  for (const Way way : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name(way)) + ": " + c.label);
      // Clearing the stamps makes the counts below speak for this case alone: none after a
      // refusal, and exactly one row after a success.
      exec("UPDATE api_keys SET last_used_at = NULL");
      clock_.Set(c.now);
      auto [got, readFor] = authenticate(way, c.presented);
      if (c.wantID == 0) {
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().SameAs(ErrUnauthenticated));
        // A refused key must not get as far as the caller's reads, even when its row exists, as
        // for a revoked or expired one.
        EXPECT_FALSE(readFor);
        EXPECT_EQ(count("SELECT count(*) FROM api_keys WHERE last_used_at IS NOT NULL"), 0);
        continue;
      }
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->APIKey.ID, c.wantID);
      EXPECT_EQ(got->APIKey.LastUsedAt, c.now);
      if (way == Way::Reading) {
        EXPECT_EQ(readFor, c.wantID);
      }
      auto stored = service().GetByID(ctx_, c.wantID);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->LastUsedAt, c.now);
      EXPECT_EQ(count("SELECT count(*) FROM api_keys WHERE last_used_at IS NOT NULL"), 1);
    }
  }
}

TEST_F(ServiceTest, AuthenticateWritesTheStampOncePerSecond) {
  const CreateResult live = create(downloadKey());
  for (const Way way : kWays) {
    SCOPED_TRACE(name(way));
    // The previous way ends with noon stored. Without the reset, the first use of the next way
    // would find its second already stamped and write nothing, where one change is expected.
    exec("UPDATE api_keys SET last_used_at = NULL");
    // Returns how many rows one authentication wrote. SQLite's total_changes() is a running count
    // that SELECTs do not raise, so the checking queries in between do not distort the difference.
    const auto changesAfter = [&](base::Time now) {
      clock_.Set(now);
      const std::int64_t before = count("SELECT total_changes()");
      auto [got, readFor] = authenticate(way, live.RawKey);
      EXPECT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->APIKey.LastUsedAt, now);
      auto stored = service().GetByID(ctx_, live.APIKey.ID);
      // The caller gets the exact time of use, while the row holds its whole second. At noon plus
      // 400ms the stored value is already right, so no write is due.
      EXPECT_EQ(stored->LastUsedAt, std::chrono::floor<std::chrono::seconds>(now));
      return count("SELECT total_changes()") - before;
    };
    EXPECT_EQ(changesAfter(kNoon), 1);
    EXPECT_EQ(changesAfter(kNoon + 400ms), 0);
    EXPECT_EQ(changesAfter(kNoon + 999ms), 0);
    EXPECT_EQ(changesAfter(kNoon + 1s), 1);
    // A clock set back is stamped too: the stored value must be the latest use's second.
    EXPECT_EQ(changesAfter(kNoon), 1);
  }
}

TEST_F(ServiceTest, AuthenticateReadingRunsTheReadsInOneReadTransaction) {
  const CreateResult live = create(downloadKey());
  bool ran = false;
  // The callback runs before AuthenticateReading returns, so capturing locals by reference is
  // fine. Its BEGIN is only a probe: being refused, it starts nothing and leaves the surrounding
  // read transaction as it was.
  auto got = service().AuthenticateReading(ctx_, live.RawKey, [&](const db::APIKey&) {
    ran = true;
    // Inside a transaction already: a second BEGIN is refused.
    EXPECT_FALSE(t_.DB().ExecContext(ctx_, "BEGIN"));
  });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(ran);
  EXPECT_EQ(service().GetByID(ctx_, live.APIKey.ID)->LastUsedAt, kNoon);
}

TEST_F(ServiceTest, AuthenticateReportsADatabaseFailure) {
  const CreateResult live = create(downloadKey());
  // The key is issued first, since creating it needs the open database. A valid key must then
  // yield the lookup error and not ErrUnauthenticated, so callers can tell an outage from a bad
  // key.
  t_.Store().Close();
  for (const Way way : kWays) {
    SCOPED_TRACE(name(way));
    auto [got, readFor] = authenticate(way, live.RawKey);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().SameAs(ErrUnauthenticated));
    EXPECT_EQ(got.error().Message(), "lookup api key: sql: database is closed");
    EXPECT_FALSE(readFor);
  }
}

}  // namespace
}  // namespace tidewell::apikeys
