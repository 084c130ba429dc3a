// The write routes of the client API: projects created and updated by PUT,
// releases published from CI, withdrawn, restored and deleted. They run
// behind APIKeyCheck (key_check.h), each with its own permission, and read no
// body byte before the key, the permission and the project are settled. Each
// change is recorded in the audit trail, with the key as actor, in the
// transaction that makes it; a failed entry fails the change (500).
#pragma once

#include "apikeys/service.h"
#include "base/log.h"
#include "config/config.h"
#include "db/store.h"
#include "releases/service.h"
#include "web/handler.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// The largest body of PUT /api/v1/projects/{projectSlug}.
inline constexpr std::int64_t kProjectBodyBytes = 64 << 10;

// Outermost on the routes that take a body: an answer given before the
// handler began to read its body (a refused key or permission, the rate
// limit, a hidden project) carries Connection: close, so that the connection
// ends after it and the rest of an upload is never read.
[[nodiscard]] web::Handler closeUnreadBody(web::Handler next);

struct ClientWriteRoutes {
  const config::Config& config;
  const base::Logger& logger;
  const db::Store& store;
  const apikeys::Service& apiKeys;
  const releases::Service& releases;

  // PUT /api/v1/projects/{projectSlug}: the JSON object {"name",
  // "description", "is_active"} (name required; description "" and is_active
  // true when left out) made the state of the project with this slug. 201 with
  // Location when it creates the project, which needs scope mode
  // all_projects (else 403 "api key scope does not allow creating
  // projects"), 200 when it updates one within the key's scope, archived ones
  // included (else 404 "project not found"); the body is the project as the
  // list shows it. 400 for a slug that slug::Make would change or a bad body,
  // 413 "request body too large" past kProjectBodyBytes.
  void apiPutProject(web::Response& w, web::Request& r) const;

  // POST /api/v1/projects/{projectSlug}/releases: the multipart fields
  // version, build, release_notes, checksum_sha256 (optional) and the file
  // artifact, under the admin form's limits, stored as a release uploaded by
  // the key. 201 with Location and the release view; 200 with the stored
  // release when the same version and build are there with the same bytes;
  // 400 with the service's message, 409 "release already exists", 413
  // "upload exceeds the configured limit", 422 "checksum mismatch", 500
  // "release upload failed" (the cause logged).
  void apiUploadRelease(web::Response& w, web::Request& r) const;

  // POST /api/v1/releases/{releaseID}/withdraw and /restore: the release
  // inactive or active again (no change when it already is); 200 with its
  // release view, withdrawn or not.
  void apiWithdrawRelease(web::Response& w, web::Request& r) const;
  void apiRestoreRelease(web::Response& w, web::Request& r) const;

  // DELETE /api/v1/releases/{releaseID}: the release row and its artifact
  // file (releases::Service::Delete), withdrawn or not; 204.
  void apiDeleteRelease(web::Response& w, web::Request& r) const;

 private:
  enum class ReleaseState { Withdrawn, Active };
  void setReleaseState(web::Response& w, web::Request& r, ReleaseState state) const;
};

}  // namespace tidewell::http
