#include <algorithm>
#include <string>

#include "base/text.h"
#include "db/errors.h"
#include "http/admin/api_key_form.h"
#include "http/handler.h"
#include "http/render/renderer.h"
#include "http/router.h"
#include "http/middleware/security.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

constexpr const char* kEyebrow = "Protected Admin";
constexpr const char* kExpirationMessage = "Expiration must be empty, YYYY-MM-DD, or RFC3339 UTC.";

std::string keyPath(std::int64_t apiKeyID) { return "/admin/api-keys/" + std::to_string(apiKeyID); }

// The router always holds a key service; only tests of other parts leave it
// out, and then these pages fail like any other broken dependency.
base::Result<const apikeys::Service*> keyService(const handler& h) {
  if (!h.apiKeys) return base::Fail("api key service unavailable");
  return &*h.apiKeys;
}

std::optional<FlashMessage> apiKeyDetailFlash(std::string_view status) {
  if (status == "api-key-updated") return FlashMessage{"success", "API key updated."};
  if (status == "api-key-revoked") return FlashMessage{"success", "API key revoked."};
  if (status == "api-key-activated") return FlashMessage{"success", "API key activated."};
  return std::nullopt;
}

void renderAPIKeyDetailError(const handler& h, web::Response& w, const web::Request& r, const base::Error& err) {
  if (base::Is(err, db::ErrNotFound)) {
    web::TextError(w, 404, "404 page not found");
  } else {
    h.serverError(w, r, "api key page failed", err);
  }
}

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The submitted form and, when it is usable, its expiry; Form.Error holds the
// first problem.
struct submittedKey {
  APIKeyFormData Form;
  std::optional<base::Time> ExpiresAt;
};

submittedKey readKeyForm(const web::Request& r, std::string action, std::string submitLabel) {
  APIKeyFormInput in = apiKeyFormDataFromRequest(r, std::move(action), std::move(submitLabel));
  submittedKey out{std::move(in.Form), std::nullopt};
  out.Form.Error = std::move(in.Message);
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

}  // namespace

base::Result<void> handler::populateAPIKeyChoices(const base::Context& ctx, APIKeyPageData& page) const {
  auto projects = store.Projects.List(ctx);
  if (!projects) return base::Fail(projects.error());
  auto tags = store.Tags.List(ctx);
  if (!tags) return base::Fail(tags.error());
  page.ProjectChoices.clear();
  for (db::ProjectListItem& item : *projects) {
    const bool selected = contains(page.Form.SelectedProjectIDs, item.Project.ID);
    page.ProjectChoices.push_back({std::move(item.Project), selected});
  }
  page.TagChoices.clear();
  for (db::TagListItem& item : *tags) {
    const bool selected = contains(page.Form.SelectedTagIDs, item.Tag.ID);
    page.TagChoices.push_back({std::move(item.Tag), selected});
  }
  return {};
}

base::Result<APIKeyPageData> handler::apiKeyPageData(const web::Request& r, std::int64_t apiKeyID,
                                                     APIKeyFormData form) const {
  auto service = keyService(*this);
  if (!service) return base::Fail(service.error());
  auto key = (*service)->GetByID(r.Ctx, apiKeyID);
  if (!key) return base::Fail(key.error());
  auto projectRules = (*service)->ListProjectAccess(r.Ctx, apiKeyID);
  if (!projectRules) return base::Fail(projectRules.error());
  auto tagRules = (*service)->ListTagAccess(r.Ctx, apiKeyID);
  if (!tagRules) return base::Fail(tagRules.error());
  auto preview = (*service)->ListAccessibleProjects(r.Ctx, *key);
  if (!preview) return base::Fail(preview.error());

  if (form.Action.empty()) {
    APIKeyFormData edit{.Action = keyPath(apiKeyID),
                        .SubmitLabel = "Save API key",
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

  APIKeyPageData page{basePageData(r, key->Name, kEyebrow, key->Name,
                                   "Rotate permissions, change scope mode, and preview which active projects this "
                                   "key can currently reach."),
                      std::nullopt,
                      std::move(form),
                      {},
                      {},
                      std::move(*preview),
                      keyPath(apiKeyID) + "/activate",
                      key->IsActive ? "revoke" : "activate",
                      key->IsActive ? "Revoke key" : "Activate key"};
  page.APIKey = std::move(*key);
  if (auto chosen = populateAPIKeyChoices(r.Ctx, page); !chosen) return base::Fail(chosen.error());
  return page;
}

void handler::renderAPIKeyDetailPage(web::Response& w, const web::Request& r, std::int64_t apiKeyID, int status,
                                     APIKeyFormData form) const {
  // The raw key must never sit in a cache, whatever the tree's policy says.
  if (!form.RevealKey.empty()) applyNoStoreHeaders(w);
  auto page = apiKeyPageData(r, apiKeyID, std::move(form));
  if (!page) {
    renderAPIKeyDetailError(*this, w, r, page.error());
    return;
  }
  renderPageStatus(w, r, logger, renderer, "api_key_form", status, ToJSON(*page));
}

void handler::renderAPIKeyNewPage(web::Response& w, const web::Request& r, int status, APIKeyFormData form) const {
  APIKeyPageData page{basePageData(r, "New API Key", kEyebrow, "Create API Key",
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
  if (auto chosen = populateAPIKeyChoices(r.Ctx, page); !chosen) {
    serverError(w, r, "api key form failed", chosen.error());
    return;
  }
  renderPageStatus(w, r, logger, renderer, "api_key_form", status, ToJSON(page));
}

void handler::adminAPIKeys(web::Response& w, web::Request& r) const {
  auto service = keyService(*this);
  auto keys =
      service ? (*service)->List(r.Ctx) : base::Result<std::vector<db::APIKeyListItem>>(base::Fail(service.error()));
  if (!keys) {
    serverError(w, r, "api key listing failed", keys.error());
    return;
  }
  const APIKeysPageData page{basePageData(r, "API Keys", kEyebrow, "API Keys",
                                          "Generate client credentials, assign action permissions, and control "
                                          "project visibility through project or tag allow and deny rules."),
                             std::move(*keys)};
  renderPageStatus(w, r, logger, renderer, "api_keys", 200, ToJSON(page));
}

void handler::adminAPIKeyNew(web::Response& w, web::Request& r) const {
  APIKeyFormData form;
  form.Action = "/admin/api-keys";
  form.SubmitLabel = "Create API key";
  form.ScopeMode = {db::ScopeMode::ProjectAllowList};
  form.CanDownload = true;
  renderAPIKeyNewPage(w, r, 200, std::move(form));
}

void handler::adminAPIKeyCreate(web::Response& w, web::Request& r) const {
  if (!r.ParseForm()) {
    web::TextError(w, 400, "invalid api key form");
    return;
  }
  submittedKey in = readKeyForm(r, "/admin/api-keys", "Create API key");
  if (!in.Form.Error.empty()) {
    renderAPIKeyNewPage(w, r, 400, std::move(in.Form));
    return;
  }
  auto service = keyService(*this);
  if (!service) {
    serverError(w, r, "api key creation failed", service.error());
    return;
  }
  const APIKeyFormData& form = in.Form;
  auto created = (*service)->Create(r.Ctx, {.Name = form.Name,
                                            .Description = form.Description,
                                            .ScopeMode = form.ScopeMode,
                                            .CanDownload = form.CanDownload,
                                            .CanUpload = form.CanUpload,
                                            .CanDelete = form.CanDelete,
                                            .CanManageProjects = form.CanManageProjects,
                                            .ExpiresAt = in.ExpiresAt,
                                            .ProjectIDs = form.SelectedProjectIDs,
                                            .TagIDs = form.SelectedTagIDs,
                                            .CreatedByUserID = currentUserID(r)});
  if (!created) {
    std::string message = apiKeyUserError(created.error());
    if (message.empty()) {
      serverError(w, r, "api key creation failed", created.error());
      return;
    }
    in.Form.Error = std::move(message);
    renderAPIKeyNewPage(w, r, 400, std::move(in.Form));
    return;
  }
  // The stored values and the raw key, once: no redirect, so no later request holds it.
  APIKeyFormData reveal;
  reveal.RevealKey = std::move(created->RawKey);
  renderAPIKeyDetailPage(w, r, created->APIKey.ID, 200, std::move(reveal));
}

void handler::adminAPIKeyDetail(web::Response& w, web::Request& r) const {
  auto apiKeyID = routeID(r, "apiKeyID");
  if (!apiKeyID) {
    web::NotFound(w, r);
    return;
  }
  auto page = apiKeyPageData(r, *apiKeyID, {});
  if (!page) {
    renderAPIKeyDetailError(*this, w, r, page.error());
    return;
  }
  page->Flash = apiKeyDetailFlash(r.QueryValue("status"));
  renderPageStatus(w, r, logger, renderer, "api_key_form", 200, ToJSON(*page));
}

void handler::adminAPIKeyUpdate(web::Response& w, web::Request& r) const {
  auto apiKeyID = routeID(r, "apiKeyID");
  if (!apiKeyID) {
    web::NotFound(w, r);
    return;
  }
  if (!r.ParseForm()) {
    web::TextError(w, 400, "invalid api key form");
    return;
  }
  submittedKey in = readKeyForm(r, keyPath(*apiKeyID), "Save API key");
  if (!in.Form.Error.empty()) {
    renderAPIKeyDetailPage(w, r, *apiKeyID, 400, std::move(in.Form));
    return;
  }
  auto service = keyService(*this);
  if (!service) {
    serverError(w, r, "api key update failed", service.error());
    return;
  }
  const APIKeyFormData& form = in.Form;
  auto updated = (*service)->Update(r.Ctx, *apiKeyID,
                                    {.Name = form.Name,
                                     .Description = form.Description,
                                     .ScopeMode = form.ScopeMode,
                                     .CanDownload = form.CanDownload,
                                     .CanUpload = form.CanUpload,
                                     .CanDelete = form.CanDelete,
                                     .CanManageProjects = form.CanManageProjects,
                                     .ExpiresAt = in.ExpiresAt,
                                     .ProjectIDs = form.SelectedProjectIDs,
                                     .TagIDs = form.SelectedTagIDs});
  if (!updated) {
    if (base::Is(updated.error(), db::ErrNotFound)) {
      web::NotFound(w, r);
      return;
    }
    std::string message = apiKeyUserError(updated.error());
    if (message.empty()) {
      serverError(w, r, "api key update failed", updated.error());
      return;
    }
    in.Form.Error = std::move(message);
    renderAPIKeyDetailPage(w, r, *apiKeyID, 400, std::move(in.Form));
    return;
  }
  web::Redirect(w, r, keyPath(*apiKeyID) + "?status=api-key-updated", 303);
}

void handler::adminAPIKeyToggleActive(web::Response& w, web::Request& r) const {
  auto apiKeyID = routeID(r, "apiKeyID");
  if (!apiKeyID) {
    web::NotFound(w, r);
    return;
  }
  if (!r.ParseForm()) {
    web::TextError(w, 400, "invalid api key lifecycle form");
    return;
  }
  const std::string field = r.FormValue("state");
  const std::string_view state = base::TrimSpace(field);
  bool active = false;
  std::string_view code;
  if (state == "revoke") {
    code = "api-key-revoked";
  } else if (state == "activate") {
    active = true;
    code = "api-key-activated";
  } else {
    web::TextError(w, 400, "invalid lifecycle action");
    return;
  }
  auto service = keyService(*this);
  auto changed =
      service ? (*service)->SetActive(r.Ctx, *apiKeyID, active) : base::Result<void>(base::Fail(service.error()));
  if (!changed) {
    if (base::Is(changed.error(), db::ErrNotFound)) {
      web::NotFound(w, r);
    } else {
      serverError(w, r, "api key lifecycle update failed", changed.error());
    }
    return;
  }
  web::Redirect(w, r, keyPath(*apiKeyID) + "?status=" + std::string(code), 303);
}

}  // namespace tidewell::http
