/*
 * Checks the audit entries and actors built by the functions of audit/events.h as plain values,
 * without a database or a transaction. Small builders make records with fixed ids, the tests pass
 * them to the entry functions, and the results are compared field by field. Summaries are compared
 * as whole JSON strings, so key order, spacing and number format are fixed here too. The hashes in
 * the records end in one marker text, which lets a single search show whether one of them reached
 * a summary.
 */
#include "audit/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tidewell::audit {
namespace {

using namespace std::chrono;

// The fixed id 7 is what the table expects both as TargetID of the project entries and as
// project_id in the release summaries. The description stays empty unless a test passes one, so
// before and after agree on it by default.
db::Project project(std::string name, std::string slug, std::string description = "") {
  db::Project p;
  p.ID = 7;
  p.Name = std::move(name);
  p.Slug = std::move(slug);
  p.Description = std::move(description);
  return p;
}

// Name is built while slug still holds its text; moving slug into Slug first would leave nothing
// reliable to build it from. tag(4, "beta") gives the name "Tag beta" and the slug "beta", so a
// different slug changes both fields of an update.
db::Tag tag(std::int64_t id, std::string slug) {
  db::Tag t;
  t.ID = id;
  t.Name = "Tag " + slug;
  t.Slug = std::move(slug);
  return t;
}

// The password hash ends in the marker that the table test searches for; the email and role are
// values that the user entries must show.
db::User user() {
  db::User u;
  u.ID = 2;
  u.Email = "ops@example.com";
  u.Role = {db::UserRole::Admin};
  u.PasswordHash = "$2b$04$never-in-a-summary";
  return u;
}

// Download and upload are the permissions set here and ExpiresAt is not given a value, so the
// update test can turn flags on and off and start from an expiry of null. KeyHash carries the
// marker, while KeyPrefix is expected in summaries.
db::APIKey key() {
  db::APIKey k;
  k.ID = 3;
  k.Name = "CI";
  k.KeyPrefix = "tdwl_abcdefghijkl";
  k.KeyHash = "secret-hash-never-in-a-summary";
  k.Description = "Build pipeline";
  k.ScopeMode = {db::ScopeMode::ProjectAllowList};
  k.CanDownload = true;
  k.CanUpload = true;
  return k;
}

// Puts one row per case through the same comparisons. Saving identical values still yields an
// entry: its summary is {} for a project, and for a release it names the release but has no
// release_notes.
TEST(AuditEvents, EachActionHasItsTargetAndSummary) {
  db::Release release;
  release.ID = 31;
  release.Version = "1.4.0";
  release.Build = "b7";
  release.Filename = "app.zip";
  release.SizeBytes = 1024;
  release.ChecksumSHA256 = std::string(64, 'a');
  // Differs from release in Platform alone: the expected summary for linux ends with a platform
  // key, while the one for release, whose Platform is not set, has no such key.
  db::Release linux = release;
  linux.Platform = "linux-x86_64";
  // 250 bytes of notes, 50 over the limit, so the summary shows 200 of them and then the ellipsis,
  // which comes on top of the limit.
  db::Release noted = release;
  noted.ReleaseNotes = std::string(kSummaryTextLimit + 50, 'n');
  // Differs from noted only after byte 250, so both texts look the same once cut. The entry must
  // still list release_notes, which works only if the full texts are compared before cutting.
  db::Release renoted = noted;
  renoted.ReleaseNotes += " and one more line";
  db::Session session;
  session.ID = 12;
  session.UserID = 2;
  session.TokenHash = "token-hash-never-in-a-summary";
  session.UserAgent = "curl/8";
  // A date without a time of day is midnight, hence 2030-01-31T00:00:00Z in the expected summary.
  db::APIKey expiring = key();
  expiring.ExpiresAt = base::Time(sys_days{2030y / January / 31});

  // got is filled while the table is initialized, so the entry functions have all run before the
  // first check. targetID is empty for the refused sign-ins that match no account. The created key
  // gets the project ids 9 and 2 and must list them sorted, as [2,9].
  const struct {
    const char* name;
    Entry got;
    std::string_view action, targetType;
    std::optional<std::int64_t> targetID;
    std::string summary;
  } cases[] = {
      {"project created", ProjectCreated(project("App", "app")), ProjectCreate, TargetProject, 7,
       R"({"name":"App","slug":"app"})"},
      {"project renamed", ProjectUpdated(project("App", "app", "same"), project("App 2", "app", "same")), ProjectUpdate,
       TargetProject, 7, R"({"name":{"from":"App","to":"App 2"}})"},
      {"project saved unchanged", ProjectUpdated(project("App", "app"), project("App", "app")), ProjectUpdate,
       TargetProject, 7, "{}"},
      {"project archived", ProjectArchived(project("App", "app")), ProjectArchive, TargetProject, 7,
       R"({"slug":"app"})"},
      {"project restored", ProjectRestored(project("App", "app")), ProjectRestore, TargetProject, 7,
       R"({"slug":"app"})"},
      {"tag created", TagCreated(tag(4, "beta")), TagCreate, TargetTag, 4, R"({"name":"Tag beta","slug":"beta"})"},
      {"tag moved", TagUpdated(tag(4, "beta"), tag(4, "preview")), TagUpdate, TargetTag, 4,
       R"({"name":{"from":"Tag beta","to":"Tag preview"},"slug":{"from":"beta","to":"preview"}})"},
      {"tag deleted", TagDeleted(tag(4, "beta")), TagDelete, TargetTag, 4, R"({"name":"Tag beta","slug":"beta"})"},
      {"tag attached", TagAttached(7, tag(4, "beta")), ProjectTagAttach, TargetProject, 7,
       R"({"tag_id":4,"tag":"beta"})"},
      {"tag detached", TagDetached(7, tag(4, "beta")), ProjectTagDetach, TargetProject, 7,
       R"({"tag_id":4,"tag":"beta"})"},
      {"key created", APIKeyCreated(expiring, {.ProjectIDs = {9, 2}, .TagIDs = {}}), APIKeyCreate, TargetAPIKey, 3,
       R"({"name":"CI","key_prefix":"tdwl_abcdefghijkl","scope_mode":"project_allow_list",)"
       R"("permissions":["can_download","can_upload"],"expires_at":"2030-01-31T00:00:00Z","project_ids":[2,9],)"
       R"("tag_ids":[]})"},
      {"key revoked", APIKeyRevoked(key()), APIKeyRevoke, TargetAPIKey, 3,
       R"({"name":"CI","key_prefix":"tdwl_abcdefghijkl"})"},
      {"key activated", APIKeyActivated(key()), APIKeyActivate, TargetAPIKey, 3,
       R"({"name":"CI","key_prefix":"tdwl_abcdefghijkl"})"},
      {"release uploaded", ReleaseChanged(ReleaseUpload, project("App", "app"), release), ReleaseUpload, TargetRelease,
       31,
       R"({"project_id":7,"project":"app","version":"1.4.0","build":"b7","filename":"app.zip","size_bytes":1024,)"
       R"("checksum_sha256":")" +
           std::string(64, 'a') + R"("})"},
      {"release of a platform uploaded", ReleaseChanged(ReleaseUpload, project("App", "app"), linux), ReleaseUpload,
       TargetRelease, 31,
       R"({"project_id":7,"project":"app","version":"1.4.0","build":"b7","filename":"app.zip","size_bytes":1024,)"
       R"("checksum_sha256":")" +
           std::string(64, 'a') + R"(","platform":"linux-x86_64"})"},
      {"release withdrawn", ReleaseChanged(ReleaseWithdraw, project("App", "app"), release), ReleaseWithdraw,
       TargetRelease, 31,
       R"({"project_id":7,"project":"app","version":"1.4.0","build":"b7","filename":"app.zip","size_bytes":1024,)"
       R"("checksum_sha256":")" +
           std::string(64, 'a') + R"("})"},
      {"release notes edited", ReleaseNotesUpdated(project("App", "app"), release, noted), ReleaseUpdate, TargetRelease,
       31,
       R"({"project_id":7,"project":"app","version":"1.4.0","build":"b7","release_notes":{"from":"","to":")" +
           std::string(kSummaryTextLimit, 'n') + R"(…"}})"},
      {"release notes saved unchanged", ReleaseNotesUpdated(project("App", "app"), noted, noted), ReleaseUpdate,
       TargetRelease, 31, R"({"project_id":7,"project":"app","version":"1.4.0","build":"b7"})"},
      {"release notes changed past the cut", ReleaseNotesUpdated(project("App", "app"), noted, renoted), ReleaseUpdate,
       TargetRelease, 31,
       R"({"project_id":7,"project":"app","version":"1.4.0","build":"b7","release_notes":{"from":")" +
           std::string(kSummaryTextLimit, 'n') + R"(…","to":")" + std::string(kSummaryTextLimit, 'n') + R"(…"}})"},
      {"signed in", SignedIn(user(), session), SignIn, TargetUser, 2, R"({"session_id":12,"user_agent":"curl/8"})"},
      {"signed out", SignedOut(user(), session), SignOut, TargetUser, 2, R"({"session_id":12,"user_agent":"curl/8"})"},
      {"wrong password", SignInRefused(2, SignInRefusal::WrongPassword), SignInFailed, TargetUser, 2,
       R"({"reason":"wrong password"})"},
      {"inactive account", SignInRefused(2, SignInRefusal::InactiveAccount), SignInFailed, TargetUser, 2,
       R"({"reason":"inactive account"})"},
      {"unknown email", SignInRefused(std::nullopt, SignInRefusal::UnknownEmail), SignInFailed, TargetUser,
       std::nullopt, R"({"reason":"unknown email"})"},
      {"missing credentials", SignInRefused(std::nullopt, SignInRefusal::MissingCredentials), SignInFailed, TargetUser,
       std::nullopt, R"({"reason":"missing credentials"})"},
      {"user created", UserCreated(user()), UserCreate, TargetUser, 2, R"({"email":"ops@example.com","role":"admin"})"},
      {"user deactivated", UserDeactivated(user(), 3), UserDeactivate, TargetUser, 2,
       R"({"email":"ops@example.com","sessions_ended":3})"},
      {"user reactivated", UserReactivated(user()), UserReactivate, TargetUser, 2, R"({"email":"ops@example.com"})"},
      {"password reset", PasswordReset(user(), 1), UserPasswordReset, TargetUser, 2,
       R"({"email":"ops@example.com","sessions_ended":1})"},
      {"password changed", PasswordChanged(user(), 0), UserPasswordChange, TargetUser, 2, R"({"sessions_ended":0})"},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message, since the same checks run for every row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Action, c.action);
    EXPECT_EQ(c.got.TargetType, c.targetType);
    EXPECT_EQ(c.got.TargetID, c.targetID);
    EXPECT_EQ(c.got.Summary, c.summary);
    // Holds apart from the expected text: a hash copied whole into a summary fails here even if
    // the row's summary were edited to match it.
    EXPECT_EQ(c.got.Summary.find("never-in-a-summary"), std::string::npos);
  }
}

// The name is left alone and must be missing from the summary; the fields that differ appear with
// their old and new values.
TEST(AuditEvents, AKeyUpdateListsOnlyWhatChanged) {
  db::APIKey after = key();
  after.Description = "";
  after.ScopeMode = {db::ScopeMode::TagDenyList};
  // Permissions go from download and upload to download and delete. The full list is expected on
  // both sides, not only the flags that flipped.
  after.CanUpload = false;
  after.CanDelete = true;
  after.ExpiresAt = base::Time(sys_days{2031y / June / 1});
  // The project ids go in as {5, 1} and are expected as [1,5], so the output does not depend on
  // the order in which the caller holds them.
  const Entry moved =
      APIKeyUpdated(key(), {.ProjectIDs = {5, 1}, .TagIDs = {}}, after, {.ProjectIDs = {}, .TagIDs = {8}});
  EXPECT_EQ(moved.Summary, R"({"description":{"from":"Build pipeline","to":""},)"
                           R"("scope_mode":{"from":"project_allow_list","to":"tag_deny_list"},)"
                           R"("permissions":{"from":["can_download","can_upload"],"to":["can_download","can_delete"]},)"
                           R"("expires_at":{"from":null,"to":"2031-06-01T00:00:00Z"},)"
                           R"("project_ids":{"from":[1,5],"to":[]},"tag_ids":{"from":[],"to":[8]}})");

  // The same rules in another order are no change.
  const Entry same =
      APIKeyUpdated(key(), {.ProjectIDs = {5, 1}, .TagIDs = {}}, key(), {.ProjectIDs = {1, 5}, .TagIDs = {}});
  EXPECT_EQ(same.Summary, "{}");
}

TEST(AuditEvents, LongAndBrokenTextIsCutToShape) {
  // After 199 x the two bytes of é take offsets 199 and 200, so a cut at 200 bytes would split the
  // character. The cut must step back to 199 bytes.
  const std::string name = std::string(kSummaryTextLimit - 1, 'x') + "é" + "tail";  // é straddles the limit
  // The byte 0xff cannot occur in UTF-8; the slug must show the replacement character in its
  // place, so that the summary stays valid text.
  const Entry cut = ProjectCreated(project(name, "app\xff"));
  EXPECT_EQ(cut.Summary, R"({"name":")" + std::string(kSummaryTextLimit - 1, 'x') + R"(…","slug":"app�"})");

  // Exactly 200 bytes is still within the limit, so the slug appears whole. The name gains the
  // four bytes of "Tag " and comes to 204, so it keeps that prefix and 196 y before the ellipsis.
  const std::string exact(kSummaryTextLimit, 'y');
  EXPECT_EQ(TagCreated(tag(1, exact)).Summary,
            R"({"name":"Tag )" + std::string(kSummaryTextLimit - 4, 'y') + R"(…","slug":")" + exact + R"("})");
}

// An actor names either a user or a key, so each half also checks that the other id stays empty.
// The address must come through as given, for IPv4 and IPv6 alike.
TEST(AuditEvents, ActorsCarryOneIdentityAndTheAddress) {
  const Actor byUser = UserActor(user(), "192.0.2.9");
  EXPECT_EQ(byUser.UserID, 2);
  EXPECT_EQ(byUser.Email, "ops@example.com");
  EXPECT_FALSE(byUser.APIKeyID);
  EXPECT_EQ(byUser.ClientAddr, "192.0.2.9");

  const Actor byKey = KeyActor(key(), "2001:db8::5");
  EXPECT_EQ(byKey.APIKeyID, 3);
  EXPECT_EQ(byKey.KeyPrefix, "tdwl_abcdefghijkl");
  EXPECT_FALSE(byKey.UserID);
  EXPECT_EQ(byKey.ClientAddr, "2001:db8::5");
}

}  // namespace
}  // namespace tidewell::audit
