/*
 * Builds the actors and entries of the audit trail from domain records; storing them is left to
 * the caller. An entry function gathers its facts in a JSON summary, and entry() joins that,
 * encoded as text, to an action and a target. Free texts pass through text() to be made valid and
 * bounded, and changed() keeps an update's summary to the fields that differ. The functions share
 * no state, so their order does not matter.
 */
#include "audit/events.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/timestamp.h"

namespace tidewell::audit {
namespace {

using Json = nlohmann::ordered_json;

// Invalid bytes become U+FFFD; the cut never splits a character.
Json text(std::string_view value) {
  // Cleaned before it is measured, because a replacement character takes three bytes and can
  // lengthen the text.
  std::string valid = base::ToValidUTF8(value);
  if (valid.size() <= kSummaryTextLimit) return valid;
  // valid[cut] is the first byte to be dropped. If it is a continuation byte, its character began
  // earlier, so the cut moves back to that character's first byte. A three-byte character starting
  // at limit - 1 moves the cut from limit to limit - 1 and is dropped whole.
  std::size_t cut = kSummaryTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) --cut;
  valid.resize(cut);
  // The ellipsis comes on top of the limit, so a shortened text can be three bytes longer than
  // kSummaryTextLimit.
  return valid + "…";
}

// A missing time is written as null rather than left out, so a change from no expiry to a date
// still shows both sides.
Json optionalTime(const std::optional<base::Time>& t) { return t ? Json(base::formatTimestamp(*t)) : Json(nullptr); }

// Takes a copy, so the caller's list keeps its order. Sorting makes the order irrelevant to
// changed(): {3, 1} and {1, 3} count as equal. Duplicates stay.
Json sortedIDs(std::vector<std::int64_t> ids) {
  std::ranges::sort(ids);
  return Json(ids);
}

// The names come in the fixed order of the table, so two keys with the same flags give equal
// arrays. Download and delete give ["can_download","can_delete"]; no flags give an empty array.
Json permissions(const db::APIKey& key) {
  Json names = Json::array();
  const std::pair<bool, const char*> flags[] = {{key.CanDownload, "can_download"},
                                                {key.CanUpload, "can_upload"},
                                                {key.CanDelete, "can_delete"},
                                                {key.CanManageProjects, "can_manage_projects"}};
  for (const auto& [set, name] : flags) {
    if (set) names.push_back(name);
  }
  return names;
}

// Compares the values in the form the summary would hold. Equal ones add no field, so a reader can
// take each field present as a change.
void changed(Json& summary, const char* field, const Json& from, const Json& to) {
  if (from != to) summary[field] = {{"from", from}, {"to", to}};
}

// Replaces what JSON cannot carry rather than failing: texts have passed text() already.
std::string encode(const Json& summary) { return summary.dump(-1, ' ', false, Json::error_handler_t::replace); }

// targetID may be empty, for an event that has no known target row. The summary is encoded here,
// so it must be complete by the time of this call.
Entry entry(std::string_view action, std::string_view targetType, std::optional<std::int64_t> targetID,
            const Json& summary) {
  return Entry{.Action = action, .TargetType = targetType, .TargetID = targetID, .Summary = encode(summary)};
}

Json nameAndSlug(const std::string& name, const std::string& slug) {
  return {{"name", text(name)}, {"slug", text(slug)}};
}

// Fits records that have Name, Slug and Description; projects and tags both use it.
template <typename Record>
Json catalogChanges(const Record& before, const Record& after) {
  // Starts as an object so that an update without changes is encoded as {}; a default Json would
  // give null.
  Json summary = Json::object();
  changed(summary, "name", text(before.Name), text(after.Name));
  changed(summary, "slug", text(before.Slug), text(after.Slug));
  changed(summary, "description", text(before.Description), text(after.Description));
  return summary;
}

Json keyName(const db::APIKey& key) { return {{"name", text(key.Name)}, {"key_prefix", key.KeyPrefix}}; }

Json tagLink(const db::Tag& tag) { return {{"tag_id", tag.ID}, {"tag", text(tag.Slug)}}; }

Json session(const db::Session& s) { return {{"session_id", s.ID}, {"user_agent", text(s.UserAgent)}}; }

}  // namespace

// Fills only the user's side and leaves the key fields empty; KeyActor does the reverse. An actor
// therefore names a user or a key, not both.
Actor UserActor(const db::User& user, std::string clientAddr) {
  return Actor{
      .UserID = user.ID, .Email = user.Email, .APIKeyID = {}, .KeyPrefix = {}, .ClientAddr = std::move(clientAddr)};
}

Actor KeyActor(const db::APIKey& key, std::string clientAddr) {
  return Actor{
      .UserID = {}, .Email = {}, .APIKeyID = key.ID, .KeyPrefix = key.KeyPrefix, .ClientAddr = std::move(clientAddr)};
}

Entry ProjectCreated(const db::Project& project) {
  return entry(ProjectCreate, TargetProject, project.ID, nameAndSlug(project.Name, project.Slug));
}

Entry ProjectUpdated(const db::Project& before, const db::Project& after) {
  return entry(ProjectUpdate, TargetProject, after.ID, catalogChanges(before, after));
}

Entry ProjectArchived(const db::Project& project) {
  // The double braces make an object with one pair. Single braces would make the array ["slug",
  // ...] instead.
  return entry(ProjectArchive, TargetProject, project.ID, {{"slug", text(project.Slug)}});
}

Entry ProjectRestored(const db::Project& project) {
  return entry(ProjectRestore, TargetProject, project.ID, {{"slug", text(project.Slug)}});
}

Entry TagCreated(const db::Tag& tag) { return entry(TagCreate, TargetTag, tag.ID, nameAndSlug(tag.Name, tag.Slug)); }

Entry TagUpdated(const db::Tag& before, const db::Tag& after) {
  return entry(TagUpdate, TargetTag, after.ID, catalogChanges(before, after));
}

// Records the name as well as the slug, since the id alone says little once the tag is gone.
Entry TagDeleted(const db::Tag& tag) { return entry(TagDelete, TargetTag, tag.ID, nameAndSlug(tag.Name, tag.Slug)); }

// The project is the target, so the summary has to say which tag was linked.
Entry TagAttached(std::int64_t projectID, const db::Tag& tag) {
  return entry(ProjectTagAttach, TargetProject, projectID, tagLink(tag));
}

Entry TagDetached(std::int64_t projectID, const db::Tag& tag) {
  return entry(ProjectTagDetach, TargetProject, projectID, tagLink(tag));
}

// Records the full starting state, including a null expiry and empty id lists, so later updates
// need to hold only their differences.
Entry APIKeyCreated(const db::APIKey& key, const KeyRules& rules) {
  Json summary = keyName(key);
  summary["scope_mode"] = key.ScopeMode.Value;
  summary["permissions"] = permissions(key);
  summary["expires_at"] = optionalTime(key.ExpiresAt);
  summary["project_ids"] = sortedIDs(rules.ProjectIDs);
  summary["tag_ids"] = sortedIDs(rules.TagIDs);
  return entry(APIKeyCreate, TargetAPIKey, key.ID, summary);
}

// Lists are recorded whole on both sides, not as additions and removals: project ids {2, 1}
// becoming {5, 1, 2} give from [1,2] and to [1,2,5]. The same ids in another order give nothing.
Entry APIKeyUpdated(const db::APIKey& before, const KeyRules& rulesBefore, const db::APIKey& after,
                    const KeyRules& rulesAfter) {
  Json summary = Json::object();
  changed(summary, "name", text(before.Name), text(after.Name));
  changed(summary, "description", text(before.Description), text(after.Description));
  changed(summary, "scope_mode", before.ScopeMode.Value, after.ScopeMode.Value);
  changed(summary, "permissions", permissions(before), permissions(after));
  changed(summary, "expires_at", optionalTime(before.ExpiresAt), optionalTime(after.ExpiresAt));
  changed(summary, "project_ids", sortedIDs(rulesBefore.ProjectIDs), sortedIDs(rulesAfter.ProjectIDs));
  changed(summary, "tag_ids", sortedIDs(rulesBefore.TagIDs), sortedIDs(rulesAfter.TagIDs));
  return entry(APIKeyUpdate, TargetAPIKey, after.ID, summary);
}

Entry APIKeyRevoked(const db::APIKey& key) { return entry(APIKeyRevoke, TargetAPIKey, key.ID, keyName(key)); }

Entry APIKeyActivated(const db::APIKey& key) { return entry(APIKeyActivate, TargetAPIKey, key.ID, keyName(key)); }

// The caller chooses the action, so several release events share this one summary. The release is
// the target, and its project is named in the summary.
Entry ReleaseChanged(std::string_view action, const db::Project& project, const db::Release& release) {
  // The keys are written in the order they are inserted, so a platform added below comes last.
  Json summary = {{"project_id", project.ID},
                  {"project", text(project.Slug)},
                  {"version", text(release.Version)},
                  {"build", text(release.Build)},
                  {"filename", text(release.Filename)},
                  {"size_bytes", release.SizeBytes},
                  {"checksum_sha256", release.ChecksumSHA256}};
  // Only when set: a release for any platform is summed up as before platforms existed.
  if (!release.Platform.empty()) summary["platform"] = release.Platform;
  return entry(action, TargetRelease, release.ID, summary);
}

Entry ReleaseNotesUpdated(const db::Project& project, const db::Release& before, const db::Release& after) {
  Json summary = {{"project_id", project.ID},
                  {"project", text(project.Slug)},
                  {"version", text(after.Version)},
                  {"build", text(after.Build)}};
  // Compared whole: notes that differ past the cut still count as changed.
  if (before.ReleaseNotes != after.ReleaseNotes) {
    // Both texts are cut for storage, so they can read alike when the notes differ only further
    // on; the field's presence still marks the change.
    summary["release_notes"] = {{"from", text(before.ReleaseNotes)}, {"to", text(after.ReleaseNotes)}};
  }
  return entry(ReleaseUpdate, TargetRelease, after.ID, summary);
}

Entry SignedIn(const db::User& user, const db::Session& s) { return entry(SignIn, TargetUser, user.ID, session(s)); }

Entry SignedOut(const db::User& user, const db::Session& s) { return entry(SignOut, TargetUser, user.ID, session(s)); }

// userID is empty when the attempt matches no account, and the entry then has a target type
// without an id. The summary holds the reason alone.
Entry SignInRefused(std::optional<std::int64_t> userID, SignInRefusal reason) {
  const char* why = "";
  // Without a default case, compilers can warn when a new reason is added but not handled here.
  switch (reason) {
    case SignInRefusal::MissingCredentials:
      why = "missing credentials";
      break;
    case SignInRefusal::UnknownEmail:
      why = "unknown email";
      break;
    case SignInRefusal::WrongPassword:
      why = "wrong password";
      break;
    case SignInRefusal::InactiveAccount:
      why = "inactive account";
      break;
  }
  return entry(SignInFailed, TargetUser, userID, {{"reason", why}});
}

Entry UserCreated(const db::User& user) {
  return entry(UserCreate, TargetUser, user.ID, {{"email", text(user.Email)}, {"role", text(user.Role.Value)}});
}

// The caller counts the sessions it ended and passes the number in; nothing is looked up here.
Entry UserDeactivated(const db::User& user, std::int64_t sessionsEnded) {
  return entry(UserDeactivate, TargetUser, user.ID, {{"email", text(user.Email)}, {"sessions_ended", sessionsEnded}});
}

Entry UserReactivated(const db::User& user) {
  return entry(UserReactivate, TargetUser, user.ID, {{"email", text(user.Email)}});
}

Entry PasswordReset(const db::User& user, std::int64_t sessionsEnded) {
  return entry(UserPasswordReset, TargetUser, user.ID,
               {{"email", text(user.Email)}, {"sessions_ended", sessionsEnded}});
}

// Unlike PasswordReset, the summary leaves out the email; the target id identifies the user.
Entry PasswordChanged(const db::User& user, std::int64_t sessionsEnded) {
  return entry(UserPasswordChange, TargetUser, user.ID, {{"sessions_ended", sessionsEnded}});
}

}  // namespace tidewell::audit
