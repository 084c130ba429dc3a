/*
 * Runs the row readers on rows of a real test database and checks what each record field holds
 * afterwards. The fixture fills the tables before each test; a test then selects columns in the
 * order its reader takes them and passes the resulting Row, or a result set, to that reader. The
 * select lists are positional, so a column moved in a constant here lands in another field or
 * fails to convert. The later tests cover malformed timestamps, missing rows, NULL in a text
 * column, and reading several rows in a loop.
 */
#include "db/scan.h"

#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

// The same text that SetUp stores in last_login_at and expires_at, so formatting the parsed value
// back must give exactly this string. It ends in Z and has whole seconds.
constexpr const char* kStamp = "2025-03-01T09:05:07Z";

class ScanTest : public ::testing::Test {
 protected:
  // The order matters: sessions and releases refer to user 1, and project_tags needs project 1 and
  // tag 1. The literal ids rely on an empty database, where the first row of a table gets id 1.
  void SetUp() override {
    // Several values are borderline: a last_seen_at of two blanks, flags stored as 2, a mixed-case
    // scope_mode and an empty expires_at. The first test depends on each of them.
    for (const char* sql : {
             "INSERT INTO users (email, password_hash, role, is_active, last_login_at) "
             "VALUES ('a@x', 'hash', 'admin', 1, '2025-03-01T09:05:07Z')",
             "INSERT INTO sessions (user_id, token_hash, expires_at, last_seen_at, ip_address, user_agent) "
             "VALUES (1, 'tok', '2025-03-01T09:05:07Z', '  ', '10.0.0.1', 'ua')",
             "INSERT INTO projects (name, slug, description) VALUES ('App', 'app', 'd')",
             "INSERT INTO tags (name, slug, description) VALUES ('T', 't', '')",
             "INSERT INTO project_tags VALUES (1, 1)",
             "INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
             "content_type, release_notes, uploaded_by_user_id, is_active) "
             "VALUES (1, '1.0', '', 'app.zip', 'app/1.zip', 'c', 12, 'application/zip', '', 1, 2)",
             "INSERT INTO api_keys (name, key_prefix, key_hash, description, scope_mode, can_download, can_upload, "
             "can_delete, can_manage_projects, is_active, expires_at) "
             "VALUES ('k', 'tw_', 'h', '', 'Tag_Allow_List', 1, 2, 0, 1, 1, '')",
         }) {
      auto done = t_.DB().ExecContext(ctx_, sql);
      // A fatal failure in SetUp keeps the test body from running, so no test works on half-filled
      // tables.
      ASSERT_TRUE(done) << done.error().Message();
    }
  }

  // An empty result is not reported here. It comes out of the reader that scans the Row, as the
  // lookup of tag 99 shows.
  Row row(std::string_view sql) { return t_.DB().QueryRowContext(ctx_, sql); }

  testing::TestDatabase t_;
  Context ctx_ = Context::Background();
};

// Eight columns in the order scanUser reads them. The prefix means that a query must name the
// table u, and it keeps id and created_at unambiguous in the join with sessions.
constexpr const char* kUserCols =
    "u.id, u.email, u.password_hash, u.role, u.is_active, u.created_at, u.updated_at, u.last_login_at";
// Nine columns for scanSession, with sessions named s. In the joined query they come first and the
// user columns follow.
constexpr const char* kSessionCols =
    "s.id, s.user_id, s.token_hash, s.expires_at, s.last_seen_at, s.invalidated_at, s.ip_address, s.user_agent, "
    "s.created_at";
// Nineteen columns without a prefix, so these fit only queries on releases alone. List queries
// append their extra columns after them.
constexpr const char* kReleaseCols =
    "id, project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, content_type, "
    "release_notes, created_at, updated_at, uploaded_by_user_id, is_active, uploaded_by_api_key_id, platform, "
    "checksum_sha512, signature_minisign, signature_ed25519";
// Sixteen columns; the two rule counts of the list reader come after them as columns 17 and 18.
constexpr const char* kKeyCols =
    "id, name, key_prefix, key_hash, description, scope_mode, can_download, can_upload, can_delete, "
    "can_manage_projects, is_active, expires_at, created_at, updated_at, last_used_at, created_by_user_id";

// Each block reads one kind of record with its own Row. A failed ASSERT leaves the whole test, so
// later blocks then do not run.
TEST_F(ScanTest, ReadersReadEveryColumn) {
  {
    Row r = row(std::string("SELECT ") + kUserCols + " FROM users u");
    auto u = scanUser(r);
    ASSERT_TRUE(u) << u.error().Message();
    EXPECT_EQ(u->Email, "a@x");
    EXPECT_EQ(u->Role, UserRole{"admin"});
    EXPECT_TRUE(u->IsActive);
    // Must be fatal: the next line dereferences the optional.
    ASSERT_TRUE(u->LastLoginAt);
    EXPECT_EQ(base::formatTimestamp(*u->LastLoginAt), kStamp);
  }
  {
    // Gives 9 + 8 = 17 columns. The e-mail checked below is column 11, so it is right only if the
    // user part starts directly after the session's created_at.
    Row r = row(std::string("SELECT ") + kSessionCols + ", " + kUserCols +
                " FROM sessions s JOIN users u ON u.id = s.user_id");
    auto s = scanSessionWithUser(r);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->Session.TokenHash, "tok");
    EXPECT_EQ(base::formatTimestamp(s->Session.ExpiresAt), kStamp);
    EXPECT_FALSE(s->Session.LastSeenAt);  // blanks read as absent
    // SetUp never sets this column, so here the absent value comes from NULL and not from blank
    // text.
    EXPECT_FALSE(s->Session.InvalidatedAt);
    EXPECT_EQ(s->Session.IPAddress, "10.0.0.1");
    EXPECT_EQ(s->User.Email, "a@x");
  }
  {
    // The one row in project_tags makes the distinct count 1. The left join would keep a project
    // without tags and count 0 for it. The literal 0 fills the ninth column that the list reader
    // expects.
    Row r = row(
        "SELECT p.id, p.name, p.slug, p.description, p.is_active, p.created_at, p.updated_at, "
        "count(DISTINCT pt.tag_id), 0 FROM projects p LEFT JOIN project_tags pt ON pt.project_id = p.id GROUP BY p.id");
    auto p = scanProjectListItem(r);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Project.Slug, "app");
    EXPECT_EQ(p->Project.Description, "d");
    EXPECT_EQ(p->TagCount, 1);
  }
  {
    // The literal 3 takes the place of the project count. Tag 1 is linked to just one project, so
    // a 3 in the record can only have come from the seventh column.
    Row r = row("SELECT id, name, slug, description, created_at, updated_at, 3 FROM tags");
    auto tag = scanTagListItem(r);
    ASSERT_TRUE(tag) << tag.error().Message();
    EXPECT_EQ(tag->Tag.Slug, "t");
    EXPECT_EQ(tag->ProjectCount, 3);
  }
  {
    // The three literals are columns 20 to 22. 'ci' differs from the stored key name 'k', which
    // shows that the reader takes the name from the row it is given.
    Row r = row(std::string("SELECT ") + kReleaseCols + ", 'a@x', 'ci', 'tdwl_x' FROM releases");
    auto rel = scanReleaseListItem(r);
    ASSERT_TRUE(rel) << rel.error().Message();
    EXPECT_EQ(rel->Release.StoragePath, "app/1.zip");
    EXPECT_EQ(rel->Release.SizeBytes, 12);
    EXPECT_EQ(rel->Release.UploadedByUserID, std::optional<std::int64_t>(1));
    EXPECT_FALSE(rel->Release.IsActive);  // stored 2: only 1 is true
    EXPECT_FALSE(rel->Release.UploadedByAPIKeyID);
    EXPECT_EQ(rel->UploadedByEmail, "a@x");
    EXPECT_EQ(rel->UploadedByAPIKeyName, "ci");
    EXPECT_EQ(rel->UploadedByAPIKeyPrefix, "tdwl_x");
  }
  {
    // Key 1 exists since SetUp, so the reference holds. Until this update the column was NULL,
    // which the block above read as absent.
    ASSERT_TRUE(t_.DB().ExecContext(ctx_, "UPDATE releases SET uploaded_by_api_key_id = 1"));
    Row r = row(std::string("SELECT ") + kReleaseCols + " FROM releases");
    auto rel = scanRelease(r);
    ASSERT_TRUE(rel) << rel.error().Message();
    EXPECT_EQ(rel->UploadedByAPIKeyID, std::optional<std::int64_t>(1));
    EXPECT_EQ(rel->SignatureMinisign, "");  // NULL: unsigned
    ASSERT_TRUE(t_.DB().ExecContext(ctx_, "UPDATE releases SET signature_minisign = 'm', signature_ed25519 = 'e'"));
    // A new query is needed, since the earlier row was read before the signatures were written.
    Row again = row(std::string("SELECT ") + kReleaseCols + " FROM releases");
    auto signedRelease = scanRelease(again);
    ASSERT_TRUE(signedRelease) << signedRelease.error().Message();
    EXPECT_EQ(signedRelease->SignatureMinisign, "m");
    EXPECT_EQ(signedRelease->SignatureEd25519, "e");
  }
  {
    // No access rules are stored, so the counts 2 and 1 come from the literals. Their different
    // values would reveal a swap of the two fields.
    Row r = row(std::string("SELECT ") + kKeyCols + ", 2, 1 FROM api_keys");
    auto k = scanAPIKeyListItem(r);
    ASSERT_TRUE(k) << k.error().Message();
    EXPECT_EQ(k->APIKey.ScopeMode, ScopeMode{"Tag_Allow_List"});  // unknown modes read unchanged
    EXPECT_TRUE(k->APIKey.CanDownload);
    EXPECT_FALSE(k->APIKey.CanUpload);  // stored 2
    EXPECT_TRUE(k->APIKey.CanManageProjects);
    EXPECT_FALSE(k->APIKey.ExpiresAt);  // empty text reads as absent
    EXPECT_FALSE(k->APIKey.CreatedByUserID);
    EXPECT_EQ(k->ProjectRuleCount, 2);
    EXPECT_EQ(k->TagRuleCount, 1);
  }
}

// The stored texts fail in different ways: a blank in place of T with no Z, a plain word, and a
// missing Z alone. The message has to name the record, the column and the offending text.
TEST_F(ScanTest, BadTimestampNamesTheColumn) {
  ASSERT_TRUE(t_.DB().ExecContext(ctx_, "UPDATE projects SET created_at = '2025-03-01 09:05:07'"));
  ASSERT_TRUE(t_.DB().ExecContext(ctx_, "UPDATE sessions SET invalidated_at = 'soon'"));
  ASSERT_TRUE(t_.DB().ExecContext(ctx_, "UPDATE api_keys SET last_used_at = '2025-03-01T09:05:07'"));
  struct Case {
    const char* name;
    std::string sql;
    std::function<base::Result<void>(Row&)> read;
    // Only the start of the message; the parser's own detail after the last colon is left open.
    std::string want;
  };
  // The readers return results of different record types. This drops the value and keeps the
  // error, so that they all fit the one function type in Case.
  const auto discard = [](auto result) -> base::Result<void> {
    if (!result) return base::Fail(result.error());
    return {};
  };
  // List and joined readers use a prefix of their own: the same bad created_at gives "parse
  // project created_at" from one reader and "parse project list created_at" from the other.
  const Case cases[] = {
      {"project", "SELECT id, name, slug, description, is_active, created_at, updated_at FROM projects",
       [&](Row& r) { return discard(scanProject(r)); },
       "parse project created_at: parse timestamp \"2025-03-01 09:05:07\": "},
      {"project list", "SELECT id, name, slug, description, is_active, created_at, updated_at, 0, 0 FROM projects",
       [&](Row& r) { return discard(scanProjectListItem(r)); },
       "parse project list created_at: parse timestamp \"2025-03-01 09:05:07\": "},
      {"session", std::string("SELECT ") + kSessionCols + " FROM sessions s",
       [&](Row& r) { return discard(scanSession(r)); }, "parse session invalidated_at: parse timestamp \"soon\": "},
      {"joined session",
       std::string("SELECT ") + kSessionCols + ", " + kUserCols + " FROM sessions s JOIN users u ON u.id = s.user_id",
       [&](Row& r) { return discard(scanSessionWithUser(r)); },
       "parse joined session invalidated_at: parse timestamp \"soon\": "},
      {"api key", std::string("SELECT ") + kKeyCols + " FROM api_keys", [&](Row& r) { return discard(scanAPIKey(r)); },
       "parse api key last_used_at: parse timestamp \"2025-03-01T09:05:07\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row r = row(c.sql);
    auto got = c.read(r);
    ASSERT_FALSE(got);
    // With start position 0, rfind can match only at the beginning: it returns 0 when the message
    // starts with want and npos otherwise.
    EXPECT_EQ(got.error().Message().rfind(c.want, 0), 0u) << got.error().Message();
  }
}

// Errors from fetching or converting a row get no "parse ..." prefix. SameAs asks for the very
// error ErrNoRows, so a wrapped one would not pass.
TEST_F(ScanTest, FetchFailuresPassThroughUnchanged) {
  Row none = row("SELECT id, name, slug, description, created_at, updated_at FROM tags WHERE id = 99");
  auto missing = scanTag(none);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().SameAs(ErrNoRows));

  // The literal sits in the place of name. Column indexes count from 0, hence index 1 in the
  // message, and the unnamed expression gets its own text, NULL, as column name.
  Row nullText = row("SELECT id, NULL, slug, description, created_at, updated_at FROM tags");
  auto null = scanTag(nullText);
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().Message(),
            "sql: Scan error on column index 1, name \"NULL\": converting NULL to string is unsupported");
}

TEST_F(ScanTest, OneReaderServesResultSets) {
  ASSERT_TRUE(t_.DB().ExecContext(ctx_, "INSERT INTO tags (name, slug, description) VALUES ('U', 'u', '')"));
  auto rows =
      t_.DB().QueryContext(ctx_, "SELECT id, name, slug, description, created_at, updated_at FROM tags ORDER BY slug");
  ASSERT_TRUE(rows);
  std::vector<std::string> slugs;
  while (rows->Next()) {
    // The same scanTag that took a Row above takes the current row of a result set here; Next must
    // have returned true first.
    auto tag = scanTag(*rows);
    ASSERT_TRUE(tag) << tag.error().Message();
    slugs.push_back(tag->Slug);
  }
  // Next also returns false when reading breaks off, so only this check tells a complete list from
  // a cut one.
  EXPECT_TRUE(rows->Err());
  EXPECT_EQ(slugs, (std::vector<std::string>{"t", "u"}));
}

}  // namespace
}  // namespace tidewell::db
