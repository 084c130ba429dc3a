/*
 * Pins down the value rules around the record types and error helpers: which scope mode strings
 * count and what they switch on, from which second a key is expired, and how a failed write
 * becomes a conflict. The cases run on plain values and error texts, so no database is opened.
 */
#include "db/records.h"

#include <gtest/gtest.h>

#include "db/errors.h"

namespace tidewell::db {
namespace {

using namespace std::chrono_literals;

TEST(ScopeMode, ValuesAndTheirRules) {
  struct Case {
    const char* value;
    bool valid, projectRules, tagRules;
  };
  // Matching is exact. The last four rows differ from a known mode by letter case, a leading or
  // trailing space, or by being empty, and each must be invalid and use neither kind of rule.
  const Case cases[] = {
      {"all_projects", true, false, false},
      {"project_allow_list", true, true, false},
      {"project_deny_list", true, true, false},
      {"tag_allow_list", true, false, true},
      {"tag_deny_list", true, false, true},
      {"All_Projects", false, false, false},
      {" tag_deny_list", false, false, false},
      {"project_allow_list ", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    // The added quotes make the spaces and the empty value visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    const ScopeMode mode{c.value};
    EXPECT_EQ(mode.Valid(), c.valid);
    EXPECT_EQ(mode.UsesProjectRules(), c.projectRules);
    EXPECT_EQ(mode.UsesTagRules(), c.tagRules);
  }
}

TEST(APIKey, ExpiredFromItsExpirySecondOn) {
  const base::Time now = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 9h;
  APIKey key;
  // ExpiresAt is not set yet, and such a key does not expire.
  EXPECT_FALSE(key.Expired(now));
  key.ExpiresAt = now;
  EXPECT_TRUE(key.Expired(now));
  key.ExpiresAt = now + 1s;
  EXPECT_FALSE(key.Expired(now));
  key.ExpiresAt = now - 1s;
  EXPECT_TRUE(key.Expired(now));
}

TEST(Errors, UniqueViolationsAreConflicts) {
  EXPECT_TRUE(isUniqueConstraintError(base::Error("UNIQUE constraint failed: projects.slug")));
  // The match has to work through a wrapped error and ignore letter case.
  EXPECT_TRUE(isUniqueConstraintError(base::Wrap("insert tag", base::Error("unique constraint failed: tags.slug"))));
  EXPECT_FALSE(isUniqueConstraintError(base::Error("FOREIGN KEY constraint failed")));
  EXPECT_FALSE(isUniqueConstraintError(base::Error("NOT NULL constraint failed: projects.name")));

  const base::Error cause("UNIQUE constraint failed: projects.slug");
  const base::Error conflict = writeError("insert project", cause);
  // The conflict must still test as its cause, so callers can ask for either one.
  EXPECT_TRUE(base::Is(conflict, ErrConflict));
  EXPECT_TRUE(base::Is(conflict, cause));
  EXPECT_EQ(conflict.Message(), "record conflict\ninsert project: UNIQUE constraint failed: projects.slug");

  const base::Error other = writeError("insert project", base::Error("disk I/O error"));
  EXPECT_FALSE(base::Is(other, ErrConflict));
  EXPECT_EQ(other.Message(), "insert project: disk I/O error");

  EXPECT_EQ(conflictError(base::Error("tag is assigned to 2 project(s)")).Message(),
            "record conflict\ntag is assigned to 2 project(s)");
  EXPECT_EQ(ErrNotFound.Message(), "record not found");
  EXPECT_EQ(boolToInt(true), 1);
  EXPECT_EQ(boolToInt(false), 0);
}

}  // namespace
}  // namespace tidewell::db
