/*
 * Answers the requests of the admin API key pages by reading the form, calling the key service and
 * then rendering a page or redirecting. A submitted form goes through readKeyForm and, if it has
 * no error, through keySettings to the service; a refused one is rendered again with status 400
 * and its values kept. Updates and state changes end in a redirect whose status code the key's
 * page turns into a flash message. Creation renders its answer directly, because the raw key is at
 * hand in that one response. The page builders set the form first and then call
 * populateAPIKeyChoices, which depends on it.
 */
#include "http/admin/api_keys.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "apikeys/reach.h"
#include "base/text.h"
#include "db/errors.h"
#include "http/admin/api_key_form.h"
#include "http/audit_actor.h"
#include "http/middleware/security.h"
#include "http/router.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

constexpr const char* kEyebrow = "Protected Admin";
constexpr const char* kExpirationMessage = "Expiration must be empty, YYYY-MM-DD, or RFC3339 UTC.";
constexpr const char* kCreateLabel = "Create API key";
constexpr const char* kSaveLabel = "Save API key";

// The codes must stay equal to the Status values that adminAPIKeyUpdate and
// adminAPIKeyToggleActive put in their redirects, since adminAPIKeyDetail looks the message up by
// that text.
constexpr std::array<FlashCode, 3> kAPIKeyFlashes{{
    {"api-key-updated", "success", "API key updated."},
    {"api-key-revoked", "success", "API key revoked."},
    {"api-key-activated", "success", "API key activated."},
}};

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The submitted form and, when it is usable, its expiry; Form.Error holds the
// first problem.
struct submittedKey {
  APIKeyFormData Form;
  // Empty both for a key that never expires and for a form that was refused, so Form.Error has to
  // be checked before this is used.
  std::optional<base::Time> ExpiresAt;
};

// The expiry stays in Form as typed text and is also parsed into ExpiresAt, so a refused form can
// show what was typed while the service gets a time.
submittedKey readKeyForm(const web::Request& r, std::string action, std::string submitLabel) {
  submittedKey out{apiKeyFormDataFromRequest(r, std::move(action), std::move(submitLabel)), std::nullopt};
  // Parsed only while there is no error yet, otherwise the expiry message would replace the
  // earlier problem.
  if (out.Form.Error.empty()) {
    auto expiry = parseAPIKeyExpiration(out.Form.ExpiresAt);
    if (expiry) {
      out.ExpiresAt = *expiry;
    } else {
      out.Form.Error = kExpirationMessage;
    }
  }
  return out;
}

// The settings of a submitted key as the service takes them (apikeys::CreateParams or UpdateParams).
template <typename Params>
Params keySettings(const submittedKey& in) {
  // Copies from the form instead of moving, because the caller shows the same form again if the
  // service refuses it. Call it only when Form.Error is empty. The creator and the create token
  // belong to creation alone and are added by adminAPIKeyCreate.
  Params params;
  params.Name = in.Form.Name;
  params.Description = in.Form.Description;
  params.ScopeMode = in.Form.ScopeMode;
  params.CanDownload = in.Form.CanDownload;
  params.CanUpload = in.Form.CanUpload;
  params.CanDelete = in.Form.CanDelete;
  params.CanManageProjects = in.Form.CanManageProjects;
  params.ExpiresAt = in.ExpiresAt;
  params.ProjectIDs = in.Form.SelectedProjectIDs;
  params.TagIDs = in.Form.SelectedTagIDs;
  return params;
}

}  // namespace

// Needs page.Form to be set already, as the selections and the reach come from it. The three reads
// run before page is touched, so a failed read leaves it as it was.
base::Result<void> AdminAPIKeys::populateAPIKeyChoices(const base::Context& ctx, APIKeyPageData& page) const {
  auto projects = store.Projects.List(ctx);
  if (!projects) return base::Fail(projects.error());
  auto tags = store.Tags.List(ctx);
  if (!tags) return base::Fail(tags.error());
  auto links = store.Projects.ListTagLinks(ctx);
  if (!links) return base::Fail(links.error());
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> tagsOf;
  // Groups the links by project: (1, 3), (1, 7) and (2, 3) become 1 -> {3, 7} and 2 -> {3}. This
  // takes one read for all projects instead of one per project.
  for (const db::ProjectTagLink& link : *links) tagsOf[link.ProjectID].push_back(link.TagID);
  page.ProjectChoices.clear();
  std::vector<apikeys::ProjectScopeFacts> facts;
  for (db::ProjectListItem& item : *projects) {
    const bool selected = contains(page.Form.SelectedProjectIDs, item.Project.ID);
    // A project without links gets an empty list here, because operator[] creates the missing
    // entry.
    std::vector<std::int64_t> carried = std::move(tagsOf[item.Project.ID]);
    // Must come before the next line, which moves item.Project and carried away.
    facts.push_back({item.Project.ID, item.Project.IsActive, carried});
    page.ProjectChoices.push_back({std::move(item.Project), selected, std::move(carried)});
  }
  // Counted from the submitted or loaded form, not from the stored rules. Archived projects take
  // part with IsActive false and do not count: an allow list that names just one archived project
  // gives 0.
  page.FormReach =
      apikeys::ReachedProjects(page.Form.ScopeMode, facts, page.Form.SelectedProjectIDs, page.Form.SelectedTagIDs)
          .size();
  page.TagChoices.clear();
  for (db::TagListItem& item : *tags) {
    const bool selected = contains(page.Form.SelectedTagIDs, item.Tag.ID);
    page.TagChoices.push_back({std::move(item.Tag), selected});
  }
  return {};
}

// GetByID runs first, so an unknown id fails with its error before the rules are read. The preview
// is computed from the stored key even when form holds refused changes; it shows what the key
// reaches now, not what the form would give it.
base::Result<APIKeyPageData> AdminAPIKeys::apiKeyPageData(const web::Request& r, std::int64_t apiKeyID,
                                                          APIKeyFormData form) const {
  auto key = apiKeys.GetByID(r.Ctx, apiKeyID);
  if (!key) return base::Fail(key.error());
  auto projectRules = apiKeys.ListProjectAccess(r.Ctx, apiKeyID);
  if (!projectRules) return base::Fail(projectRules.error());
  auto tagRules = apiKeys.ListTagAccess(r.Ctx, apiKeyID);
  if (!tagRules) return base::Fail(tagRules.error());
  auto preview = apiKeys.ListAccessibleProjects(r.Ctx, *key);
  if (!preview) return base::Fail(preview.error());

  // An empty Action is the sign that no form was submitted. The plain view passes an empty form
  // and creation passes one with just RevealKey, and both get the stored values here.
  if (form.Action.empty()) {
    // Error and RevealKey are moved out of form before edit replaces it. The initialisers must
    // keep the order in which APIKeyFormData declares its members. CreateToken stays empty, since
    // this form changes an existing key.
    APIKeyFormData edit{.Action = adminURL({.Area = kAPIKeysArea, .ID = apiKeyID}),
                        .SubmitLabel = kSaveLabel,
                        .Name = key->Name,
                        .Description = key->Description,
                        .ScopeMode = key->ScopeMode,
                        .ExpiresAt = formatOptionalTimestamp(key->ExpiresAt),
                        .CanDownload = key->CanDownload,
                        .CanUpload = key->CanUpload,
                        .CanDelete = key->CanDelete,
                        .CanManageProjects = key->CanManageProjects,
                        .SelectedProjectIDs = {},
                        .SelectedTagIDs = {},
                        .Error = std::move(form.Error),
                        .RevealKey = std::move(form.RevealKey)};
    for (const db::Project& project : *projectRules) edit.SelectedProjectIDs.push_back(project.ID);
    for (const db::Tag& tag : *tagRules) edit.SelectedTagIDs.push_back(tag.ID);
    form = std::move(edit);
  }

  // The values are matched by position, the PageData base first, so a member added to the middle
  // of APIKeyPageData needs its value at the same place here. APIKey starts empty because later
  // values still read key. Both toggle directions post to the same "activate" address and differ
  // in the state they send.
  APIKeyPageData page{pages.basePageData(r, key->Name, kEyebrow, key->Name,
                                         "Rotate permissions, change scope mode, and preview which active projects "
                                         "this key can currently reach."),
                      std::nullopt,
                      std::move(form),
                      {},
                      {},
                      std::move(*preview),
                      adminURL({.Area = kAPIKeysArea, .ID = apiKeyID, .Action = "activate"}),
                      key->IsActive ? "revoke" : "activate",
                      key->IsActive ? "Revoke key" : "Activate key",
                      0,
                      apiKeys.Now()};
  // Moved only now that nothing below reads key.
  page.APIKey = std::move(*key);
  if (auto chosen = populateAPIKeyChoices(r.Ctx, page); !chosen) return base::Fail(chosen.error());
  return page;
}

void AdminAPIKeys::renderAPIKeyDetailPage(web::Response& w, const web::Request& r, std::int64_t apiKeyID, int status,
                                          APIKeyFormData form, std::optional<FlashMessage> flash) const {
  // The raw key must never sit in a cache, whatever the tree's policy says.
  if (!form.RevealKey.empty()) applyNoStoreHeaders(w);
  // form is moved from here, so the RevealKey check has to stay above. A failed page build is
  // passed on as it is, and renderDetailPage answers for it.
  pages.renderDetailPage(w, r, "api_key_form", status, apiKeyPageData(r, apiKeyID, std::move(form)), std::move(flash),
                         "api key page failed");
}

// Serves the empty form and the refused one alike. APIKey stays empty, which makes the template
// show the creation form, and Now can keep its default because ToJSON reads it only when there is
// a key.
void AdminAPIKeys::renderAPIKeyNewPage(web::Response& w, const web::Request& r, int status, APIKeyFormData form) const {
  APIKeyPageData page{pages.basePageData(r, "New API Key", kEyebrow, "Create API Key",
                                         "Generate a secure key, choose the minimum permissions it needs, and define "
                                         "access with one scope mode at a time."),
                      std::nullopt,
                      std::move(form),
                      {},
                      {},
                      {},
                      "",
                      "",
                      ""};
  // If the choices cannot be read, the server error replaces the page, even when status was 400
  // for a refused form.
  if (auto chosen = populateAPIKeyChoices(r.Ctx, page); !chosen) {
    return pages.serverError(w, r, "api key form failed", chosen.error());
  }
  pages.render(w, r, "api_key_form", status, ToJSON(page));
}

void AdminAPIKeys::renderAPIKeyCreatedPage(web::Response& w, const web::Request& r, db::APIKey key) const {
  // Set before the page is rendered. The page names the stored key but has no raw key to show.
  applyNoStoreHeaders(w);
  const APIKeyCreatedPageData page{
      pages.basePageData(r, "API Key Already Created", kEyebrow, "This key was already created",
                         "The creation form was sent again, by a reload or a second click. Its first post created "
                         "the key below; no other key was created."),
      std::move(key)};
  pages.render(w, r, "api_key_created", 409, ToJSON(page));
}

void AdminAPIKeys::adminAPIKeys(web::Response& w, web::Request& r) const {
  auto keys = apiKeys.List(r.Ctx);
  if (!keys) return pages.serverError(w, r, "api key listing failed", keys.error());
  // Now is read once for the whole page, so the keys on it are judged against the same instant.
  const APIKeysPageData page{pages.basePageData(r, "API Keys", kEyebrow, "API Keys",
                                                "Generate client credentials, assign action permissions, and control "
                                                "project visibility through project or tag allow and deny rules."),
                             std::move(*keys), apiKeys.Now()};
  pages.render(w, r, "api_keys", 200, ToJSON(page));
}

void AdminAPIKeys::adminAPIKeyNew(web::Response& w, web::Request& r) const {
  APIKeyFormData form;
  form.Action = adminURL({.Area = kAPIKeysArea});
  form.SubmitLabel = kCreateLabel;
  // An allow list with nothing selected reaches no project, so the untouched form grants access to
  // none until a choice is made.
  form.ScopeMode = {db::ScopeMode::ProjectAllowList};
  form.CanDownload = true;
  // Made anew for each display of the form. Without a token no form is shown.
  auto token = apiKeys.NewCreateToken();
  if (!token) return pages.serverError(w, r, "api key form failed", token.error());
  form.CreateToken = std::move(*token);
  renderAPIKeyNewPage(w, r, 200, std::move(form));
}

void AdminAPIKeys::adminAPIKeyCreate(web::Response& w, web::Request& r) const {
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid api key form");
  submittedKey in = readKeyForm(r, adminURL({.Area = kAPIKeysArea}), kCreateLabel);
  // Kept through a re-rendered form, so that its next post is still the first one.
  in.Form.CreateToken = std::string(base::TrimSpace(r.FormValue("create_token")));
  if (!in.Form.Error.empty()) return renderAPIKeyNewPage(w, r, 400, std::move(in.Form));
  auto params = keySettings<apikeys::CreateParams>(in);
  params.CreatedByUserID = currentUserID(r);
  // Copied, not moved: in.Form still needs its token if Create refuses the key.
  params.CreateToken = in.Form.CreateToken;
  auto created = apiKeys.Create(r.Ctx, params, auditActor(r));
  if (!created) {
    // An empty message means that the error is not one the user can correct, so it becomes a
    // server error instead of a form problem.
    std::string message = apiKeyUserError(created.error());
    if (message.empty()) return pages.serverError(w, r, "api key creation failed", created.error());
    in.Form.Error = std::move(message);
    return renderAPIKeyNewPage(w, r, 400, std::move(in.Form));
  }
  // Has to be checked before the raw key is used: this result describes the key of an earlier
  // post, and nothing new was made to reveal.
  if (created->AlreadyCreated) return renderAPIKeyCreatedPage(w, r, std::move(created->APIKey));
  // The stored values and the raw key, once: no redirect, so no later request holds it.
  APIKeyFormData reveal;
  // Action is left empty on purpose of the check in apiKeyPageData, which then loads the stored
  // values and carries RevealKey over.
  reveal.RevealKey = std::move(created->RawKey);
  renderAPIKeyDetailPage(w, r, created->APIKey.ID, 200, std::move(reveal));
}

void AdminAPIKeys::adminAPIKeyDetail(web::Response& w, web::Request& r) const {
  const auto apiKeyID = routeID(r, "apiKeyID");
  if (!apiKeyID) return web::NotFound(w, r);
  // The empty form makes apiKeyPageData load the stored values.
  renderAPIKeyDetailPage(w, r, *apiKeyID, 200, {}, flashFor(kAPIKeyFlashes, r.QueryValue("status")));
}

void AdminAPIKeys::adminAPIKeyUpdate(web::Response& w, web::Request& r) const {
  const auto apiKeyID = routeID(r, "apiKeyID");
  if (!apiKeyID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid api key form");
  submittedKey in = readKeyForm(r, adminURL({.Area = kAPIKeysArea, .ID = *apiKeyID}), kSaveLabel);
  // An unknown id still gets its 404 on this path, because building the page begins with reading
  // the key.
  if (!in.Form.Error.empty()) return renderAPIKeyDetailPage(w, r, *apiKeyID, 400, std::move(in.Form));
  auto updated = apiKeys.Update(r.Ctx, *apiKeyID, keySettings<apikeys::UpdateParams>(in), auditActor(r));
  if (!updated) {
    // Checked before apiKeyUserError, so a key that is gone answers 404 and not a form message or
    // a server error.
    if (base::Is(updated.error(), db::ErrNotFound)) return web::NotFound(w, r);
    std::string message = apiKeyUserError(updated.error());
    if (message.empty()) return pages.serverError(w, r, "api key update failed", updated.error());
    in.Form.Error = std::move(message);
    return renderAPIKeyDetailPage(w, r, *apiKeyID, 400, std::move(in.Form));
  }
  // With 303 the browser follows with a GET, so reloading the page it lands on does not send the
  // update again.
  web::Redirect(w, r, adminURL({.Area = kAPIKeysArea, .ID = *apiKeyID, .Status = "api-key-updated"}), 303);
}

void AdminAPIKeys::adminAPIKeyToggleActive(web::Response& w, web::Request& r) const {
  const auto apiKeyID = routeID(r, "apiKeyID");
  if (!apiKeyID) return web::NotFound(w, r);
  if (!r.ParseForm()) return web::TextError(w, 400, "invalid api key lifecycle form");
  const std::string field = r.FormValue("state");
  // Matches the trimmed text and picks the new state together with its flash code: " revoke "
  // gives Active false and "api-key-revoked", while "Revoke" matches neither and answers 400.
  const auto change =
      readSwitch({.Off = "revoke", .OffStatus = "api-key-revoked", .On = "activate", .OnStatus = "api-key-activated"},
                 base::TrimSpace(field));
  if (!change) return web::TextError(w, 400, "invalid lifecycle action");
  // The post names the state it wants instead of flipping the current one, so sending "revoke"
  // twice still leaves the key revoked.
  if (auto changed = apiKeys.SetActive(r.Ctx, *apiKeyID, change->Active, auditActor(r)); !changed) {
    if (base::Is(changed.error(), db::ErrNotFound)) return web::NotFound(w, r);
    return pages.serverError(w, r, "api key lifecycle update failed", changed.error());
  }
  web::Redirect(w, r, adminURL({.Area = kAPIKeysArea, .ID = *apiKeyID, .Status = change->Status}), 303);
}

}  // namespace tidewell::http
