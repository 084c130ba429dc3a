// The update feeds of the client API: the documents that electron-updater,
// Tauri's updater and Sparkle (or WinSparkle) poll, made from the releases a
// key may see. Each checks its key itself, as the latest-release route does
// (APIKeyCheck::authenticateReading), before its own questions; every answer with a document, and Tauri's "no update",
// carries a strong ETag and answers a matching If-None-Match with 304.
#pragma once

#include "apikeys/service.h"
#include "base/log.h"
#include "config/config.h"
#include "db/store.h"
#include "http/api/key_check.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

struct ClientFeedRoutes {
  const config::Config& config;  // BaseURL makes the download URLs absolute
  const base::Logger& logger;
  const db::Store& store;
  const apikeys::Service& apiKeys;
  const APIKeyCheck& keyCheck;

  // GET /api/v1/projects/{projectSlug}/feeds/electron/{file}: latest.yml,
  // latest-mac.yml, latest-linux.yml or latest-linux-arm64.yml (404 "feed not
  // found" for another name), from the latest active release of each platform
  // the name stands for (feeds::ElectronPlatforms), or of the empty platform
  // when one has none. The newest of them gives the version; the files are
  // those of that version. 404 "release not found" without one; 409 "release
  // version is not a semantic version" when the newest one's is not.
  void apiElectronFeed(web::Response& w, web::Request& r) const;
  // GET /api/v1/projects/{projectSlug}/feeds/tauri/{target}/{arch}/{currentVersion}:
  // the latest active release of the platform (or of the empty platform) when
  // its version is newer than currentVersion, else 204, also when there is no
  // release at all (Tauri reads 204 as "no update"). 404 "feed not found" for
  // an unknown target or arch; 400 "invalid current version" when
  // currentVersion is not a semantic version; 409 as above.
  void apiTauriUpdate(web::Response& w, web::Request& r) const;
  // GET /api/v1/projects/{projectSlug}/feeds/tauri.json: the newest version of
  // the releases that name a platform, with each platform's release of it.
  // 404 "release not found" without one; 409 as above.
  void apiTauriStatic(web::Response& w, web::Request& r) const;
  // GET /api/v1/projects/{projectSlug}/feeds/appcast.xml?platform=: the
  // feeds::kAppcastItems newest active releases of that platform and of the
  // empty platform, or of every platform without the parameter (an empty
  // value asks for those of the empty platform alone). A project
  // without releases answers an appcast without items, which Sparkle reads as
  // "up to date" (a 404 would be shown as an error). 400 "invalid platform".
  void apiAppcast(web::Response& w, web::Request& r) const;
};

}  // namespace tidewell::http
