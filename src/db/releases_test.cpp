/*
 * Runs the release repository against a test database, so uniqueness, foreign keys, sort order and
 * error texts are those of real SQL. A test first inserts its projects, users or keys with raw
 * statements, because a release is refused when its project does not exist. It then stores
 * releases through the repository and, where order matters, rewrites their upload times before
 * reading them back. Inserts made in one test can fall in the same second, so an order taken from
 * the clock would not be repeatable.
 */
#include "db/releases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/timestamp.h"
#include "db/errors.h"
#include "support/test_database.h"

namespace tidewell::db {
namespace {

using base::Context;

// GoogleTest builds a new fixture object for every TEST_F, so the tests share no rows and ids from
// one mean nothing in another. That is why so many of them can insert the slug "acme".
class ReleasesTest : public ::testing::Test {
 protected:
  // Throws on failure, so broken setup ends the test with the database's message instead of
  // letting later checks fail for an unrelated reason. The returned id is useful after an INSERT;
  // setCreatedAt ignores it.
  std::int64_t exec(const std::string& sql) {
    auto done = t.DB().ExecContext(Context::Background(), sql);
    if (!done) throw std::runtime_error(done.error().Message());
    return done->LastInsertId;
  }
  // The slug is pasted between single quotes and also serves as the name, so it must not contain a
  // quote itself.
  std::int64_t project(const std::string& slug) {
    return exec("INSERT INTO projects (name, slug, description) VALUES ('" + slug + "', '" + slug + "', '')");
  }
  std::int64_t user(const std::string& email) {
    return exec("INSERT INTO users (email, password_hash, role, is_active) VALUES ('" + email + "', 'x', 'admin', 1)");
  }
  // Pins a release's upload time, which the database otherwise sets to the second of the insert.
  void setCreatedAt(std::int64_t id, const std::string& when) {
    // Leaves updated_at alone. The text is stored without a check, which lets a test plant a time
    // that the row readers cannot parse.
    exec("UPDATE releases SET created_at = '" + when + "' WHERE id = " + std::to_string(id));
  }

  // An empty build means a release without one, and an empty platform means a file for any
  // platform. Tests change single fields of the result before storing it.
  static CreateReleaseParams params(std::int64_t projectID, std::string version, std::string build = "",
                                    std::string platform = "") {
    CreateReleaseParams p;
    p.ProjectID = projectID;
    p.Version = std::move(version);
    p.Build = std::move(build);
    p.Platform = std::move(platform);
    p.Filename = "app.zip";
    // Reads the members, not the arguments, which have been moved from by now. Version "1.0" for
    // "linux-x86_64" gives "acme/1.0/linux-x86_64/app.zip". The build is left out, so "1.0" and
    // "1.0" build "45" share a path, and the database accepts both.
    p.StoragePath = "acme/" + p.Version + (p.Platform.empty() ? "" : "/" + p.Platform) + "/app.zip";
    // 64 characters is the length of a SHA-256 digest in hex.
    p.ChecksumSHA256 = std::string(64, 'a');
    p.SizeBytes = 42;
    p.ContentType = "application/zip";
    p.IsActive = true;
    return p;
  }

  // For releases that must be accepted. Tests that expect a refusal call the repository's Create
  // themselves, to look at the error.
  Release create(CreateReleaseParams p) {
    auto r = repo().Create(Context::Background(), p);
    if (!r) throw std::runtime_error(r.error().Message());
    return *r;
  }

  const ReleaseRepository& repo() const { return t.Store().Releases; }

  testing::TestDatabase t;
};

TEST_F(ReleasesTest, CreateStoresTrimmedFieldsAndReadsTheRowBack) {
  const std::int64_t p = project("acme");
  const std::int64_t u = user("ops@example.com");
  // The padding here and in the fields below must be gone from the returned release, including the
  // newline after the notes.
  CreateReleaseParams in = params(p, " 1.0 ", " 45 ");
  in.Filename = " app.zip ";
  in.ReleaseNotes = "  notes\n";
  in.UploadedByUserID = u;
  in.Platform = " linux-x86_64 ";
  in.ChecksumSHA512 = std::string(128, 'b');
  const Release r = create(in);
  EXPECT_EQ(r.Platform, "linux-x86_64");
  EXPECT_EQ(r.ChecksumSHA512, std::string(128, 'b'));
  EXPECT_GT(r.ID, 0);
  EXPECT_EQ(r.ProjectID, p);
  EXPECT_EQ(r.Version, "1.0");
  EXPECT_EQ(r.Build, "45");
  EXPECT_EQ(r.Filename, "app.zip");
  EXPECT_EQ(r.ReleaseNotes, "notes");
  EXPECT_EQ(r.SizeBytes, 42);
  EXPECT_EQ(r.ContentType, "application/zip");
  EXPECT_EQ(r.UploadedByUserID, u);
  EXPECT_TRUE(r.IsActive);
  EXPECT_EQ(r.CreatedAt, r.UpdatedAt);

  // A second read by id shows that the trimmed version is what was stored, not just what Create
  // handed back.
  auto again = repo().GetByID(Context::Background(), r.ID);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Version, "1.0");
}

// The unique key is project, version, build and platform together, so a change in one of the four
// is enough for a new row.
TEST_F(ReleasesTest, VersionAndBuildAreUniquePerProject) {
  const std::int64_t p = project("acme");
  const std::int64_t other = project("other");
  create(params(p, "1.0"));
  create(params(p, "1.0", "45"));  // same version, another build
  create(params(other, "1.0"));    // same version, another project

  // Trimming comes before the insert: " 1.0 " and "  " become "1.0" and an empty build, which
  // collide with the first row.
  auto dup = repo().Create(Context::Background(), params(p, " 1.0 ", "  "));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(base::Is(dup.error(), ErrConflict));
  // The conflict error comes first and the database's own text follows on the next line, so
  // callers can test for ErrConflict while logs keep the cause.
  EXPECT_TRUE(dup.error().Message().starts_with("record conflict\ninsert release: UNIQUE constraint failed"))
      << dup.error().Message();
  EXPECT_TRUE(base::Is(repo().Create(Context::Background(), params(p, "1.0", "45")).error(), ErrConflict));

  // Each platform has its own file of a version and build, once.
  create(params(p, "1.0", "45", "linux-x86_64"));
  create(params(p, "1.0", "45", "darwin-aarch64"));
  EXPECT_TRUE(
      base::Is(repo().Create(Context::Background(), params(p, "1.0", "45", " linux-x86_64 ")).error(), ErrConflict));
}

// The order of choice is the newest active release for the platform asked for, then the newest
// active one for any platform.
TEST_F(ReleasesTest, LatestForPlatformFallsBackToTheReleaseForAnyPlatform) {
  const Context ctx = Context::Background();
  const std::int64_t p = project("acme");
  const std::int64_t empty = project("empty");
  const Release any = create(params(p, "1.0"));
  const Release linux = create(params(p, "1.0", "", "linux-x86_64"));
  const Release newerAny = create(params(p, "1.1"));
  // Uploaded after the active Linux release, so it would win if the lookup forgot to skip inactive
  // rows.
  auto withdrawn = params(p, "1.1", "", "linux-x86_64");
  withdrawn.IsActive = false;
  const Release linuxWithdrawn = create(withdrawn);
  const Release mac = create(params(p, "0.9", "", "darwin-aarch64"));
  // One day apart in the order any, linux, newerAny, linuxWithdrawn, mac. The Linux case must
  // return the release of January 2 although newerAny is from January 3.
  setCreatedAt(any.ID, "2025-01-01T00:00:00Z");
  setCreatedAt(linux.ID, "2025-01-02T00:00:00Z");
  setCreatedAt(newerAny.ID, "2025-01-03T00:00:00Z");
  setCreatedAt(linuxWithdrawn.ID, "2025-01-04T00:00:00Z");
  setCreatedAt(mac.ID, "2025-01-05T00:00:00Z");
  const struct {
    std::int64_t project;
    const char* platform;
    std::int64_t want;  // 0: not found
  } cases[] = {
      {p, "linux-x86_64", linux.ID},       // its own, even with a newer release for any platform
      {p, "darwin-aarch64", mac.ID},       // its own, though older by version
      {p, "windows-x86_64", newerAny.ID},  // none of its own: the newest for any platform
      {p, "", newerAny.ID},
      {empty, "linux-x86_64", 0},
  };
  // The trace adds the platform to a failure message, since all cases share the same assertions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    auto found = repo().GetLatestForPlatform(ctx, c.project, c.platform);
    // Zero is free to mean "not found" because stored releases have ids above 0.
    if (c.want == 0) {
      ASSERT_FALSE(found);
      EXPECT_TRUE(found.error().SameAs(ErrNotFound));
    } else {
      // Ends the test on an error, so the next line does not read a release that is not there.
      ASSERT_TRUE(found) << found.error().Message();
      EXPECT_EQ(found->ID, c.want);
    }
  }
  // Without a platform the latest is the newest of any platform, as before.
  EXPECT_EQ(repo().GetLatestByProjectID(ctx, p)->ID, mac.ID);
}

// ErrConflict is kept for duplicates. A broken foreign key comes back with the step and the
// database text, without the conflict line in front.
TEST_F(ReleasesTest, InsertForAMissingProjectIsNoConflict) {
  auto r = repo().Create(Context::Background(), params(999, "1.0"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(base::Is(r.error(), ErrConflict));
  EXPECT_EQ(r.error().Message(), "insert release: FOREIGN KEY constraint failed");
}

// SameAs is used instead of Is to show that the lookups return the error itself, with no text
// wrapped around it.
TEST_F(ReleasesTest, MissingRowsAreErrNotFoundItself) {
  const std::int64_t p = project("acme");
  auto byID = repo().GetByID(Context::Background(), 12345);
  ASSERT_FALSE(byID);
  EXPECT_TRUE(byID.error().SameAs(ErrNotFound));
  auto latest = repo().GetLatestByProjectID(Context::Background(), p);
  ASSERT_FALSE(latest);
  EXPECT_TRUE(latest.error().SameAs(ErrNotFound));
  // Listing an unknown project succeeds with no entries, so a caller cannot use the list to find
  // out whether the project exists.
  auto list = repo().ListByProjectID(Context::Background(), 999);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

// Order is by upload time, then by id, newest first. The version text plays no part.
TEST_F(ReleasesTest, LatestAndListFollowUploadOrderWithTheIdBreakingSameSecondTies) {
  const std::int64_t p = project("acme");
  // The newer release is inserted first and has the lower id and the lower version, so sorting by
  // either of those would pick the wrong one.
  const Release newer = create(params(p, "1.0"));
  const Release older = create(params(p, "9.0"));  // a higher version uploaded earlier
  const Release inactive = create([&] {
    auto in = params(p, "10.0");
    in.IsActive = false;
    return in;
  }());
  setCreatedAt(older.ID, "2025-01-01T00:00:00Z");
  setCreatedAt(newer.ID, "2025-02-01T00:00:00Z");
  // The inactive release gets the newest time of all: the latest lookup must pass over it, while
  // the list must start with it.
  setCreatedAt(inactive.ID, "2025-03-01T00:00:00Z");

  auto latest = repo().GetLatestByProjectID(Context::Background(), p);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->ID, newer.ID);

  // Both get the same second below. The one inserted last wins by its higher id, although 1.5 is
  // the lower version.
  const Release tieLow = create(params(p, "2.0"));
  const Release tieHigh = create(params(p, "1.5"));
  setCreatedAt(tieLow.ID, "2025-02-02T00:00:00Z");
  setCreatedAt(tieHigh.ID, "2025-02-02T00:00:00Z");
  latest = repo().GetLatestByProjectID(Context::Background(), p);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->ID, tieHigh.ID);

  auto list = repo().ListByProjectID(Context::Background(), p);
  ASSERT_TRUE(list);
  std::vector<std::int64_t> ids;
  for (const auto& item : *list) ids.push_back(item.Release.ID);
  // By time this is March 1, February 2 twice with the higher id first, February 1, then January
  // 1.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{inactive.ID, tieHigh.ID, tieLow.ID, newer.ID, older.ID}));
}

// A project whose releases are all withdrawn answers the latest lookup just like one with no
// releases.
TEST_F(ReleasesTest, OnlyInactiveReleasesHaveNoLatestButAreListed) {
  const std::int64_t p = project("acme");
  auto in = params(p, "1.0");
  in.IsActive = false;
  create(in);
  EXPECT_TRUE(repo().GetLatestByProjectID(Context::Background(), p).error().SameAs(ErrNotFound));
  auto list = repo().ListByProjectID(Context::Background(), p);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].Release.IsActive);
}

// A release without an uploader must stay in the list. Its email is then an empty string, while
// its user id is absent.
TEST_F(ReleasesTest, ListCarriesTheUploadersEmailOrNothing) {
  const std::int64_t p = project("acme");
  const std::int64_t u = user("ops@example.com");
  auto withUser = params(p, "1.0");
  withUser.UploadedByUserID = u;
  const Release a = create(withUser);
  const Release b = create(params(p, "2.0"));
  setCreatedAt(a.ID, "2025-01-01T00:00:00Z");
  setCreatedAt(b.ID, "2025-01-02T00:00:00Z");

  auto list = repo().ListByProjectID(Context::Background(), p);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Release.ID, b.ID);
  EXPECT_EQ((*list)[0].UploadedByEmail, "");
  EXPECT_FALSE((*list)[0].Release.UploadedByUserID.has_value());
  EXPECT_EQ((*list)[1].UploadedByEmail, "ops@example.com");
  EXPECT_EQ((*list)[1].Release.UploadedByUserID, u);
}

TEST_F(ReleasesTest, ListNamesTheUploadingKey) {
  const std::int64_t p = project("acme");
  // The flags set are can_upload and is_active. The release below refers to this row by the id
  // returned here.
  const std::int64_t key = exec(
      "INSERT INTO api_keys (name, key_prefix, key_hash, description, scope_mode, can_download, can_upload, "
      "can_delete, can_manage_projects, is_active) VALUES ('CI', 'tdwl_abc', 'h', '', 'all_projects', 0, 1, 0, 0, 1)");
  auto byKey = params(p, "1.0");
  byKey.UploadedByAPIKeyID = key;
  const Release r = create(byKey);
  EXPECT_EQ(r.UploadedByAPIKeyID, key);
  EXPECT_FALSE(r.UploadedByUserID);

  auto list = repo().ListByProjectID(Context::Background(), p);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].UploadedByAPIKeyName, "CI");
  EXPECT_EQ((*list)[0].UploadedByAPIKeyPrefix, "tdwl_abc");
  EXPECT_EQ((*list)[0].UploadedByEmail, "");

  // The key id is a foreign key too, so a release naming an unknown key is refused in the same way
  // as one for a missing project.
  auto missing = params(p, "2.0");
  missing.UploadedByAPIKeyID = 999;
  auto refused = repo().Create(Context::Background(), missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "insert release: FOREIGN KEY constraint failed");
}

// This is an exact lookup: it trims its arguments but neither falls back to another platform nor
// skips inactive releases.
TEST_F(ReleasesTest, GetByVersionFindsTheTrimmedVersionAndBuildOfOneProject) {
  const Context ctx = Context::Background();
  const std::int64_t p = project("acme");
  const std::int64_t other = project("other");
  const Release plain = create(params(p, "1.0"));
  auto withBuild = params(p, "1.0", "45");
  // Withdrawn on purpose; the cases for build "45" without a platform must still find it.
  withBuild.IsActive = false;
  const Release built = create(withBuild);
  const Release linux = create(params(p, "1.0", "45", "linux-x86_64"));
  // Gives each project a version the other lacks, so a lookup that ignored the project would
  // wrongly find a row.
  create(params(other, "2.0"));
  struct Case {
    std::int64_t project;
    const char* version;
    const char* build;
    const char* platform;
    std::int64_t want;  // 0: not found
  };
  // The last case asks for Linux without a build and finds nothing, although a release for any
  // platform exists with that version. "1.O" ends in a letter, not a zero.
  const Case cases[] = {
      {p, "1.0", "", "", plain.ID},
      {p, " 1.0 ", " ", "", plain.ID},
      {p, "1.0", "45", "", built.ID},
      {p, "1.0", "46", "", 0},
      {p, "1.0 ", "45 ", "", built.ID},
      {p, "2.0", "", "", 0},
      {other, "1.0", "", "", 0},
      {p, "1.O", "", "", 0},
      {p, "1.0", "45", " linux-x86_64", linux.ID},
      {p, "1.0", "", "linux-x86_64", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + "/" + c.build + "/" + c.platform);
    auto found = repo().GetByVersion(ctx, c.project, c.version, c.build, c.platform);
    if (c.want == 0) {
      ASSERT_FALSE(found);
      EXPECT_TRUE(found.error().SameAs(ErrNotFound));
    } else {
      ASSERT_TRUE(found) << found.error().Message();
      EXPECT_EQ(found->ID, c.want);
    }
  }
}

// A page holds what comes after the given release in newest-first order, not including that
// release. Passing the last id of one page as the start of the next walks the whole list without
// gaps or repeats.
TEST_F(ReleasesTest, PagesFollowTheLatestOrderFromTheGivenRelease) {
  const Context ctx = Context::Background();
  const std::int64_t p = project("acme");
  const std::int64_t other = project("other");
  // Upload order as the times say: a, b and c in one second (ids break the tie), then d; e is withdrawn.
  const Release d = create(params(p, "4.0"));
  const Release a = create(params(p, "1.0"));
  const Release b = create(params(p, "2.0"));
  const Release c = create(params(p, "3.0"));
  auto withdrawn = params(p, "5.0");
  withdrawn.IsActive = false;
  const Release e = create(withdrawn);
  const Release elsewhere = create(params(other, "1.0"));
  for (const Release* r : {&a, &b, &c}) setCreatedAt(r->ID, "2025-01-01T00:00:00Z");
  setCreatedAt(d.ID, "2025-01-02T00:00:00Z");
  // Noon puts the withdrawn release between the three that share midnight and the one from the
  // next day.
  setCreatedAt(e.ID, "2025-01-01T12:00:00Z");
  struct Case {
    std::int64_t limit;
    // Without a value the page starts at the newest release.
    std::optional<std::int64_t> before;
    std::vector<std::int64_t> want;     // ListActivePage
    std::vector<std::int64_t> wantAll;  // ListPageByProjectID, withdrawn ones too
  };
  // The full order is d, e, c, b, a. With limit 1 after d, the active page skips e and returns c,
  // while the full page returns e. The limit counts rows after withdrawn ones are dropped. An
  // unknown id, or one from another project, gives an empty page and no error.
  const Case cases[] = {
      {10, std::nullopt, {d.ID, c.ID, b.ID, a.ID}, {d.ID, e.ID, c.ID, b.ID, a.ID}},
      {2, std::nullopt, {d.ID, c.ID}, {d.ID, e.ID}},
      {2, c.ID, {b.ID, a.ID}, {b.ID, a.ID}},
      {1, d.ID, {c.ID}, {e.ID}},
      {10, a.ID, {}, {}},
      {10, e.ID, {c.ID, b.ID, a.ID}, {c.ID, b.ID, a.ID}},  // a withdrawn release still marks a place
      {10, elsewhere.ID, {}, {}},
      {10, 9999, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.limit) + " before " + (k.before ? std::to_string(*k.before) : "none"));
    auto page = repo().ListActivePage(ctx, p, k.limit, k.before);
    ASSERT_TRUE(page) << page.error().Message();
    std::vector<std::int64_t> ids;
    for (const Release& r : *page) ids.push_back(r.ID);
    EXPECT_EQ(ids, k.want);

    auto all = repo().ListPageByProjectID(ctx, p, k.limit, k.before);
    ASSERT_TRUE(all) << all.error().Message();
    ids.clear();
    for (const ReleaseListItem& item : *all) ids.push_back(item.Release.ID);
    EXPECT_EQ(ids, k.wantAll);
  }
}

// Success depends on finding the row, not on changing it, so writing the same notes twice works
// and ErrNotFound is left for unknown ids.
TEST_F(ReleasesTest, UpdateNotesReplacesTheTrimmedNotesOfOneRow) {
  const Context ctx = Context::Background();
  const std::int64_t p = project("acme");
  const Release r = create(params(p, "1.0"));
  const Release kept = create(params(p, "2.0"));

  ASSERT_TRUE(repo().UpdateNotes(ctx, r.ID, "  Fixes.\n"));
  EXPECT_EQ(repo().GetByID(ctx, r.ID)->ReleaseNotes, "Fixes.");
  ASSERT_TRUE(repo().UpdateNotes(ctx, r.ID, "Fixes."));  // unchanged notes still find the row
  EXPECT_EQ(repo().GetByID(ctx, kept.ID)->ReleaseNotes, "");
  EXPECT_TRUE(repo().UpdateNotes(ctx, 999, "x").error().SameAs(ErrNotFound));
}

// SetActive can be repeated with the same value. Delete cannot: the second call no longer finds a
// row.
TEST_F(ReleasesTest, SetActiveAndDeleteChangeOneRow) {
  const Context ctx = Context::Background();
  const std::int64_t p = project("acme");
  const Release r = create(params(p, "1.0"));
  const Release kept = create(params(p, "2.0"));

  ASSERT_TRUE(repo().SetActive(ctx, r.ID, false));
  EXPECT_FALSE(repo().GetByID(ctx, r.ID)->IsActive);
  ASSERT_TRUE(repo().SetActive(ctx, r.ID, false));  // already withdrawn
  ASSERT_TRUE(repo().SetActive(ctx, r.ID, true));
  EXPECT_TRUE(repo().GetByID(ctx, r.ID)->IsActive);
  EXPECT_TRUE(repo().SetActive(ctx, 999, true).error().SameAs(ErrNotFound));

  ASSERT_TRUE(repo().Delete(ctx, r.ID));
  EXPECT_TRUE(repo().GetByID(ctx, r.ID).error().SameAs(ErrNotFound));
  EXPECT_TRUE(repo().Delete(ctx, r.ID).error().SameAs(ErrNotFound));
  // The neighbouring release must survive, which shows that the delete was limited to one id.
  EXPECT_TRUE(repo().GetByID(ctx, kept.ID));
}

// One bad row fails the whole list instead of being left out of it.
TEST_F(ReleasesTest, AnUnreadableRowFailsTheListWithItsStep) {
  const std::int64_t p = project("acme");
  const Release r = create(params(p, "1.0"));
  // A space instead of the "T" and no trailing "Z" make this text unreadable to the timestamp
  // parser.
  setCreatedAt(r.ID, "2025-01-01 00:00:00");
  auto list = repo().ListByProjectID(Context::Background(), p);
  ASSERT_FALSE(list);
  // The repository names its step first, then the row reader names record and column, then the
  // parser's reason follows. The list and single lookups have different prefixes, so the message
  // tells which read failed.
  EXPECT_TRUE(list.error().Message().starts_with("scan project release: parse release list created_at: "))
      << list.error().Message();
  auto one = repo().GetByID(Context::Background(), r.ID);
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().Message().starts_with("scan release by id: parse release created_at: "))
      << one.error().Message();
}

TEST_F(ReleasesTest, StoragePathsOfEveryReleaseAreKnown) {
  const Context ctx = Context::Background();
  auto none = repo().ListStoragePaths(ctx);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());

  const std::int64_t p = project("acme");
  create(params(p, "1.0"));
  CreateReleaseParams inactive = params(p, "2.0");
  inactive.IsActive = false;
  create(inactive);

  auto paths = repo().ListStoragePaths(ctx);
  ASSERT_TRUE(paths) << paths.error().Message();
  // Sorted because the test relies on no particular order from the repository.
  std::sort(paths->begin(), paths->end());
  EXPECT_EQ(*paths, (std::vector<std::string>{"acme/1.0/app.zip", "acme/2.0/app.zip"}));

  // The whole path must match, with case: other capitals, a parent folder and a longer path all
  // count as unused.
  const struct {
    std::string path;
    bool inUse;
  } cases[] = {
      {"acme/1.0/app.zip", true},  {"acme/2.0/app.zip", true},  // an inactive release still owns its file
      {"acme/1.0/APP.zip", false}, {"acme/1.0", false},        {"acme/1.0/app.zip/x", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto inUse = repo().StoragePathInUse(ctx, c.path);
    // The outer result says whether the query worked and the value inside is the answer, so false
    // is not an error.
    ASSERT_TRUE(inUse) << inUse.error().Message();
    EXPECT_EQ(*inUse, c.inUse);
  }
}

}  // namespace
}  // namespace tidewell::db
