// The API key pages of the admin tree: the list, the creation form and each key's page.
#pragma once

#include <cstdint>

#include "apikeys/service.h"
#include "base/context.h"
#include "base/error.h"
#include "db/store.h"
#include "http/admin/api_key_pages.h"
#include "http/admin/pages.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// API key routes answer 404 "404 page not found" for a bad or unknown {apiKeyID}.
struct AdminAPIKeys {
  const AdminPages& pages;
  const db::Store& store;
  const apikeys::Service& apiKeys;

  // GET /admin/api-keys: every key, no flash.
  void adminAPIKeys(web::Response& w, web::Request& r) const;
  // GET /admin/api-keys/new: the creation form (project allow list, download
  // only) with a new create token.
  void adminAPIKeyNew(web::Response& w, web::Request& r) const;
  // POST /admin/api-keys: 200 with the new key's page showing the raw key
  // once (no-store); 400 re-renders the creation form with the problem. A
  // "create_token" whose post created a key already answers 409 with the
  // api_key_created page naming that key, and creates nothing.
  void adminAPIKeyCreate(web::Response& w, web::Request& r) const;
  // GET /admin/api-keys/{apiKeyID}: the key's edit form, preview and toggle.
  void adminAPIKeyDetail(web::Response& w, web::Request& r) const;
  // POST /admin/api-keys/{apiKeyID}: 303 with status=api-key-updated; 400
  // re-renders the key's page with the submitted form.
  void adminAPIKeyUpdate(web::Response& w, web::Request& r) const;
  // POST /admin/api-keys/{apiKeyID}/activate: state "revoke" or "activate"
  // (trimmed, exact), 303 with the matching status code.
  void adminAPIKeyToggleActive(web::Response& w, web::Request& r) const;

 private:
  // Fills the project and tag choices of page (all projects with their tags,
  // all tags), selecting those of page.Form, and FormReach for page.Form's
  // scope. Errors: the repositories'.
  [[nodiscard]] base::Result<void> populateAPIKeyChoices(const base::Context& ctx, APIKeyPageData& page) const;
  // The key's page with form, or the key's own edit form (keeping form.Error
  // and form.RevealKey) when form.Action is empty. Errors: the first read's,
  // ErrNotFound included.
  [[nodiscard]] base::Result<APIKeyPageData> apiKeyPageData(const web::Request& r, std::int64_t apiKeyID,
                                                            APIKeyFormData form) const;
  // The key's page with status and flash; no-store headers first when form
  // carries a raw key. 404, or 500 "api key page failed", when it cannot be built.
  void renderAPIKeyDetailPage(web::Response& w, const web::Request& r, std::int64_t apiKeyID, int status,
                              APIKeyFormData form, std::optional<FlashMessage> flash = std::nullopt) const;
  // 409 with the api_key_created page for key, no-store.
  void renderAPIKeyCreatedPage(web::Response& w, const web::Request& r, db::APIKey key) const;
  // The creation form page with form and status; 500 "api key form failed"
  // when the choices cannot be read.
  void renderAPIKeyNewPage(web::Response& w, const web::Request& r, int status, APIKeyFormData form) const;
};

}  // namespace tidewell::http
