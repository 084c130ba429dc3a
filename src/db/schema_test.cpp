// The schema created by the real migration files.
#include <gtest/gtest.h>

#include "db/errors.h"
#include "db/scan.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

// Each test gets its own fixture object and with it a new database, so the first row inserted into
// a table has id 1 and the tests can write ids as literals.
class SchemaTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE leaves only this helper, not the calling test, which goes on with its next
  // statement. The SQL in the message shows which step failed.
  void exec(std::string_view sql) {
    auto done = t_.DB().ExecContext(ctx_, sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }
  // Throws where exec asserts, because the fatal gtest macros work only in functions that return
  // void. The exception ends the test as failed. An empty result is an error here too.
  std::string text(std::string_view sql) {
    std::string v;
    auto ok = t_.DB().QueryRowContext(ctx_, sql).Scan(v);
    if (!ok) throw std::runtime_error(ok.error().Message());
    return v;
  }
  std::int64_t count(std::string_view sql) {
    // No count(*) can give -1, so a value that was never written cannot pass for a real count.
    std::int64_t v = -1;
    auto ok = t_.DB().QueryRowContext(ctx_, sql).Scan(v);
    if (!ok) throw std::runtime_error(ok.error().Message());
    return v;
  }

  testing::TestDatabase t_;
  Context ctx_ = Context::Background();
};

// Far in the past and in the same fixed-width form as the stored stamps, so comparing the texts
// compares the times.
constexpr std::string_view kOld = "2000-01-01T00:00:00Z";

// The insert leaves out is_active and both timestamps, so what is read back are the schema's
// defaults.
TEST_F(SchemaTest, NewProjectIsActiveWithEqualTimestamps) {
  exec("INSERT INTO projects (name, slug, description) VALUES ('App', 'app', '')");
  Row row = t_.DB().QueryRowContext(
      ctx_, "SELECT id, name, slug, description, is_active, created_at, updated_at FROM projects");
  auto p = scanProject(row);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(p->IsActive);
  EXPECT_EQ(p->CreatedAt, p->UpdatedAt);
  const std::string stored = text("SELECT created_at FROM projects");
  // The form is YYYY-MM-DDTHH:MM:SSZ: ten characters of date put the T at index 10, eight of time
  // follow, and Z is at index 19. Session expiry is compared as text and depends on this fixed
  // width.
  EXPECT_EQ(stored.size(), 20u);
  EXPECT_EQ(stored[10], 'T');
  EXPECT_EQ(stored[19], 'Z');
}

// Each table holds a single row, so the updates need no WHERE clause and one SELECT reads the row
// that was changed.
TEST_F(SchemaTest, UpdatesRefreshUpdatedAtExceptUsageStamps) {
  exec("INSERT INTO users (email, password_hash, role, is_active) VALUES ('a@x', 'h', 'admin', 1)");
  exec("INSERT INTO projects (name, slug, description) VALUES ('App', 'app', '')");
  exec("INSERT INTO tags (name, slug, description) VALUES ('T', 't', '')");
  exec(
      "INSERT INTO api_keys (name, key_prefix, key_hash, description, scope_mode, can_download, can_upload, "
      "can_delete, can_manage_projects, is_active) VALUES ('k', 'p', 'h', '', 'all_projects', 1, 0, 0, 0, 1)");
  struct Case {
    const char* table;
    const char* update;
    // False for the columns that record use, last_used_at and last_login_at: writing them must
    // leave updated_at alone.
    bool refreshes;
  };
  const Case cases[] = {
      {"projects", "UPDATE projects SET name = 'Renamed'", true},
      {"projects", "UPDATE projects SET name = name", true},  // same value still counts as an edit
      {"projects", "UPDATE projects SET is_active = 0", true},
      {"tags", "UPDATE tags SET description = 'd'", true},
      {"users", "UPDATE users SET role = 'viewer'", true},
      {"api_keys", "UPDATE api_keys SET is_active = 0", true},
      {"api_keys", "UPDATE api_keys SET expires_at = '2030-01-01T00:00:00Z'", true},
      {"api_keys", "UPDATE api_keys SET last_used_at = '2030-01-01T00:00:00Z'", false},
      {"users", "UPDATE users SET last_login_at = '2030-01-01T00:00:00Z'", false},
  };
  // Each case first sets updated_at back to kOld. The cases share their rows, and without the
  // reset a refresh made by one case would still be visible in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    // Writing updated_at itself does not fire the trigger.
    exec(std::string("UPDATE ") + c.table + " SET updated_at = '" + std::string(kOld) + "'");
    exec(c.update);
    const std::string after = text(std::string("SELECT updated_at FROM ") + c.table);
    if (c.refreshes) {
      EXPECT_GT(after, kOld);
      EXPECT_EQ(after, text("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"));
    } else {
      // Still the old stamp, so the update of the usage column did not fire the trigger.
      EXPECT_EQ(after, kOld);
    }
  }
}

// Both kinds of failure are constraint errors in SQLite, but isUniqueConstraintError must accept
// only a duplicate. A reference to a missing row has to stay distinguishable from it.
TEST_F(SchemaTest, UniqueRulesAreConflictsAndReferencesAreNot) {
  exec("INSERT INTO projects (name, slug, description) VALUES ('App', 'app', '')");
  exec("INSERT INTO tags (name, slug, description) VALUES ('T', 't', '')");
  // The build is the one bound value. Every release inserted with this text has the same
  // storage_path and checksum, so these two columns may repeat.
  const std::string release =
      "INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
      "content_type, release_notes, is_active) VALUES (1, '1.0', ?, 'f', 's', 'c', 1, 'application/octet-stream', "
      "'', 1)";
  const std::string key =
      "INSERT INTO api_keys (name, key_prefix, key_hash, description, scope_mode, can_download, can_upload, "
      "can_delete, can_manage_projects, is_active) VALUES ('k', 'p', 'same', '', 'all_projects', 1, 0, 0, 0, 1)";
  // An empty build is a value like any other: it coexists with b1 and b2 but conflicts when
  // inserted a second time below.
  ASSERT_TRUE(t_.DB().ExecContext(ctx_, release, ""));
  ASSERT_TRUE(t_.DB().ExecContext(ctx_, release, "b1"));
  ASSERT_TRUE(t_.DB().ExecContext(ctx_, release, "b2"));  // another build of the same version is fine
  ASSERT_TRUE(t_.DB().ExecContext(ctx_, key));

  struct Case {
    std::string sql;
    std::string arg;  // the one `?` of sql
    bool conflict;
  };
  // The projects and tags cases use a new name, so only the slug collides. In the key case, 6 is
  // the length of 'same' with its quotes; replacing it by ? gives that statement the one parameter
  // that each case binds. Projects 99 and 42 do not exist, so the last two cases break a reference
  // and no unique rule.
  const Case cases[] = {
      {"INSERT INTO projects (name, slug, description) VALUES ('Other', ?, '')", "app", true},
      {"INSERT INTO tags (name, slug, description) VALUES ('Other', ?, '')", "t", true},
      {release, "", true},
      {release, "b1", true},
      {std::string(key).replace(key.find("'same'"), 6, "?"), "same", true},
      {"INSERT INTO project_tags (project_id, tag_id) VALUES (?, 1)", "99", false},
      {"INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
       "content_type, release_notes, is_active) VALUES (42, '1.0', ?, 'f', 's', 'c', 1, 'x', '', 1)",
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto got = t_.DB().ExecContext(ctx_, c.sql, c.arg);
    ASSERT_FALSE(got);
    EXPECT_EQ(isUniqueConstraintError(got.error()), c.conflict) << got.error().Message();
    if (!c.conflict) {
      // SQLite checks references only when foreign keys are enabled on the connection, so this
      // message also shows that the test database has them on.
      EXPECT_EQ(got.error().Message(), "FOREIGN KEY constraint failed");
    }
  }
}

// OR IGNORE skips a row that would break a unique rule and reports success, so linking the same
// pair twice leaves one row. It does not cover missing references; those still fail.
TEST_F(SchemaTest, RepeatedLinksAreIgnoredAndDeletesCascade) {
  exec("INSERT INTO projects (name, slug, description) VALUES ('App', 'app', '')");
  exec("INSERT INTO tags (name, slug, description) VALUES ('T', 't', '')");
  exec(
      "INSERT INTO api_keys (name, key_prefix, key_hash, description, scope_mode, can_download, can_upload, "
      "can_delete, can_manage_projects, is_active) VALUES ('k', 'p', 'h', '', 'tag_allow_list', 1, 0, 0, 0, 1)");
  exec("INSERT OR IGNORE INTO project_tags (project_id, tag_id) VALUES (1, 1)");
  exec("INSERT OR IGNORE INTO project_tags (project_id, tag_id) VALUES (1, 1)");
  exec("INSERT OR IGNORE INTO api_key_tag_access (api_key_id, tag_id) VALUES (1, 1)");
  exec("INSERT OR IGNORE INTO api_key_project_access (api_key_id, project_id) VALUES (1, 1)");
  EXPECT_EQ(count("SELECT count(*) FROM project_tags"), 1);

  // Tag 1 is used by a project and by a key's allow list, and both links must go with it. The
  // project and the key themselves remain.
  exec("DELETE FROM tags WHERE id = 1");
  EXPECT_EQ(count("SELECT count(*) FROM project_tags"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM api_key_tag_access"), 0);
  // The key's link to the project was untouched by the tag's removal, so it takes this second
  // delete to clear it.
  exec("DELETE FROM projects WHERE id = 1");
  EXPECT_EQ(count("SELECT count(*) FROM api_key_project_access"), 0);
}

// SQLite's plan shows how each query would run without needing data. A missing index would not
// change any result, only make the lookup slower as the table grows, so it has to be checked in
// the plan.
TEST_F(SchemaTest, PerRequestLookupsUseAnIndex) {
  // The release queries sort by created_at and then id, so an index must supply both the filter
  // and this order. The e-mail lookup ignores case, which needs an index with the NOCASE
  // collation.
  const char* queries[] = {
      "SELECT id FROM api_keys WHERE key_hash = 'h'",
      "SELECT id FROM sessions WHERE token_hash = 'h'",
      "SELECT id FROM users WHERE email = 'a@x' COLLATE NOCASE",
      "SELECT id FROM releases WHERE project_id = 1 AND is_active = 1 ORDER BY created_at DESC, id DESC LIMIT 1",
      "SELECT id FROM releases WHERE project_id = 1 ORDER BY created_at DESC, id DESC",
      "SELECT id FROM releases WHERE project_id = 1 AND platform = 'p' AND is_active = 1 "
      "ORDER BY created_at DESC, id DESC LIMIT 1",
      "SELECT count(*) FROM project_tags WHERE tag_id = 1",
      "SELECT 1 FROM api_key_project_access WHERE api_key_id = 1 AND project_id = 2",
      "SELECT 1 FROM project_tags pt JOIN api_key_tag_access a ON a.tag_id = pt.tag_id "
      "WHERE pt.project_id = 1 AND a.api_key_id = 2",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    auto rows = t_.DB().QueryContext(ctx_, std::string("EXPLAIN QUERY PLAN ") + query);
    ASSERT_TRUE(rows) << rows.error().Message();
    while (rows->Next()) {
      // A plan row has four columns, and only the text in the last one matters here.
      std::int64_t id, parent, unused;
      std::string detail;
      ASSERT_TRUE(rows->Scan(id, parent, unused, detail));
      // A detail that starts with SCAN means reading a whole table or index; an indexed lookup
      // starts with SEARCH.
      EXPECT_EQ(detail.rfind("SCAN ", 0), std::string::npos) << detail;
      // SQLite reports a temporary B-tree when it has to sort or group rows itself, which means
      // that the index did not deliver them in the wanted order.
      EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << detail;
    }
    EXPECT_TRUE(rows->Err());
  }
}

// The database itself refuses changes to audit rows, so the rule holds for any code that sends
// such a statement, not just for the repositories.
TEST_F(SchemaTest, AuditRowsAreAppendOnly) {
  exec("INSERT INTO audit_logs (action, target_type) VALUES ('tag.delete', 'tag')");
  const struct {
    const char* statement;
    const char* want;
  } cases[] = {
      {"UPDATE audit_logs SET summary = '{\"forged\":true}'", "audit log rows cannot be changed"},
      {"DELETE FROM audit_logs", "audit log rows cannot be deleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto refused = t_.DB().ExecContext(ctx_, c.statement);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), c.want);
  }
  // The insert gave no summary, so {} is the column's default. Finding it unchanged, with one row
  // left, shows that the refused statements had no partial effect.
  EXPECT_EQ(text("SELECT summary FROM audit_logs"), "{}");
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs"), 1);
}

}  // namespace
}  // namespace tidewell::db
