/*
 * Lets an API key create, change and remove projects and releases. Each handler takes the key from
 * the request, stops if there is none, and resolves the project or release within the key's reach
 * before it reads a body or writes. A PUT body becomes a projectInput, which either creates a
 * project or is applied as differences to the one found; an upload is parsed to a spool file and
 * handed to releases::Service. startBodyRead marks the request where a handler turns to the body,
 * and closeUnreadBody, wrapped around the handler, looks for that mark once it has returned.
 */
#include "http/api/write_routes.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "audit/events.h"
#include "audit/trail.h"
#include "base/codec.h"
#include "base/text.h"
#include "db/errors.h"
#include "http/api/errors.h"
#include "http/api/key_check.h"
#include "http/api/lookups.h"
#include "http/api/payload.h"
#include "http/audit_actor.h"
#include "http/render/json_response.h"
#include "http/server_error.h"
#include "http/upload_limits.h"
#include "http/upload_signing.h"
#include "slug/slug.h"
#include "web/multipart.h"

namespace tidewell::http {
namespace {

// Put into the request when its handler starts reading the body.
struct bodyReadStarted {};

// Belongs after the last refusal that leaves the body alone and before the first read. Set
// earlier, closeUnreadBody would not close a connection that still has an unread upload on it;
// left out, the connection would be closed after every request with a body.
void startBodyRead(web::Request& r) { r.SetValue(bodyReadStarted{}); }

// A valid PUT body.
struct projectInput {
  std::string Name;
  std::string Description;
  // Stays true when the body has no is_active, so a PUT that leaves it out also restores an
  // archived project.
  bool IsActive = true;
};

// A refused PUT body: the status and the message of the answer.
struct inputError {
  int Status = 400;
  std::string Message;
};

// Reads the whole body of r, at most limit bytes.
base::Result<std::string> readBody(web::Request& r, std::int64_t limit) {
  // Set before the first Read, so that a body past the limit shows up as a Read error, which
  // readProjectInput tells apart as ErrBodyTooLarge.
  r.LimitBody(limit);
  std::string body;
  char buffer[4096];
  for (;;) {
    auto n = r.Body().Read(buffer);
    if (!n) return base::Fail(n.error());
    // Only a read of zero bytes ends the body; a short read does not, and the loop goes on.
    if (*n == 0) return body;
    body.append(buffer, *n);
  }
}

// The PUT body as a project's state; the answer to give otherwise.
std::expected<projectInput, inputError> readProjectInput(const base::Logger& logger, web::Request& r) {
  auto body = readBody(r, kProjectBodyBytes);
  if (!body) {
    if (base::Is(body.error(), web::ErrBodyTooLarge)) return std::unexpected(inputError{413, "request body too large"});
    // A client that went away is logged, yet the function still returns a 400, so the caller has
    // one path for every failure.
    if (clientGone(body.error())) logClientAbort(logger, r, body.error());
    return std::unexpected(inputError{400, "request body could not be read"});
  }
  // With exceptions off, text that does not parse gives a discarded value, for which is_object()
  // is false. Broken JSON and valid JSON of another kind, such as [], therefore get the same
  // answer.
  const nlohmann::json doc = nlohmann::json::parse(*body, nullptr, false);
  if (!doc.is_object()) return std::unexpected(inputError{400, "request body must be a JSON object"});
  projectInput input;
  const auto name = doc.find("name");
  // The order of the tests matters: get_ref throws on a value that is not a string, so is_string()
  // has to come first. A name of blanks trims to nothing and is refused like a missing one.
  if (name == doc.end() || !name->is_string() || base::TrimSpace(name->get_ref<const std::string&>()).empty()) {
    return std::unexpected(inputError{400, "project name is required"});
  }
  input.Name = base::TrimSpace(name->get_ref<const std::string&>());
  // A missing description keeps the empty default, so a PUT clears a description it does not
  // repeat. A JSON null is present but no string, and so gets the 400.
  if (const auto description = doc.find("description"); description != doc.end()) {
    if (!description->is_string()) return std::unexpected(inputError{400, "project description must be a string"});
    input.Description = base::TrimSpace(description->get_ref<const std::string&>());
  }
  if (const auto active = doc.find("is_active"); active != doc.end()) {
    if (!active->is_boolean()) return std::unexpected(inputError{400, "project is_active must be a boolean"});
    input.IsActive = active->get<bool>();
  }
  return input;
}

// The project made to hold input, with the audit entries of what changed, in
// one transaction; writes only what differs.
base::Result<db::Project> applyProjectInput(const base::Logger& logger, const web::Request& r, const db::Store& store,
                                            const db::Project& project, const projectInput& input) {
  const audit::Actor by = auditActor(r);
  const bool fields = project.Name != input.Name || project.Description != input.Description;
  // With nothing to change, the project goes back as it was read, without a transaction:
  // updated_at stays and the trail gets no entry.
  if (!fields && project.IsActive == input.IsActive) return project;
  db::Project updated;
  auto done = store.WithTx(r.Ctx, [&](db::TxStore& tx) -> base::Result<void> {
    if (fields) {
      // The slug is passed on unchanged, since a PUT edits the name and the description but not
      // the slug that addresses the project.
      auto saved = tx.Projects.Update(r.Ctx, project.ID, {input.Name, project.Slug, input.Description});
      if (!saved) return base::Fail(saved.error());
    }
    if (project.IsActive != input.IsActive) {
      if (auto set = tx.Projects.SetActive(r.Ctx, project.ID, input.IsActive); !set) return set;
    }
    // Read back after both writes and inside the transaction, so that the answer and the audit
    // entries show the new fields and the new active state together.
    auto read = tx.Projects.GetByID(r.Ctx, project.ID);
    if (!read) return base::Fail(read.error());
    updated = std::move(*read);
    // project still holds the values from before the write, which ProjectUpdated needs next to the
    // new ones. This entry goes first, so a PUT that renames and restores gives project.update and
    // then project.restore.
    if (fields) {
      if (auto logged = audit::Record(r.Ctx, tx, &logger, by, audit::ProjectUpdated(project, updated)); !logged) {
        return logged;
      }
    }
    if (project.IsActive == input.IsActive) return {};
    return audit::Record(r.Ctx, tx, &logger, by,
                         input.IsActive ? audit::ProjectRestored(updated) : audit::ProjectArchived(updated));
  });
  if (!done) return base::Fail(done.error());
  return updated;
}

// A new project with slug holding input, with its audit entries, in one
// transaction. ErrConflict when the slug is taken.
base::Result<db::Project> createProject(const base::Logger& logger, const web::Request& r, const db::Store& store,
                                        const std::string& slug, const projectInput& input) {
  const audit::Actor by = auditActor(r);
  db::Project created;
  auto done = store.WithTx(r.Ctx, [&](db::TxStore& tx) -> base::Result<void> {
    auto inserted = tx.Projects.Create(r.Ctx, {input.Name, slug, input.Description});
    if (!inserted) return base::Fail(inserted.error());
    created = std::move(*inserted);
    if (auto logged = audit::Record(r.Ctx, tx, &logger, by, audit::ProjectCreated(created)); !logged) return logged;
    if (input.IsActive) return {};
    // Create is given no active state, so a project that should start archived is inserted and
    // then switched off in the same transaction; it is never committed as active.
    if (auto set = tx.Projects.SetActive(r.Ctx, created.ID, false); !set) return set;
    // The row is not read again here, so the copy is adjusted by hand to match it, both for the
    // archive entry and for the answer.
    created.IsActive = false;
    return audit::Record(r.Ctx, tx, &logger, by, audit::ProjectArchived(created));
  });
  if (!done) return base::Fail(done.error());
  return created;
}

}  // namespace

web::Handler closeUnreadBody(web::Handler next) {
  return [next = std::move(next)](web::Response& w, web::Request& r) {
    next(w, r);
    // A body of unknown length has ContentLength -1, so the test against 0 covers declared and
    // chunked bodies alike. The mark can be checked only after next has returned, which means the
    // header is added to an answer already composed.
    if (r.ContentLength != 0 && r.Value<bodyReadStarted>() == nullptr) w.Header().Set("Connection", "close");
  };
}

// Looks the project up, reads the body, then creates or updates. When creation loses the slug to
// another request, control falls through to the update with the row looked up again, so of two
// PUTs racing for a new slug one gets 201 and the other 200.
void ClientWriteRoutes::apiPutProject(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  const std::string slug(base::TrimSpace(r.Param("projectSlug")));
  // slug::Make has to leave the slug as it is, which allows one spelling for each project: "Acme"
  // and "acme-" are refused rather than taken for "acme".
  if (slug.empty() || slug::Make(slug) != slug) return writeJSONError(w, 400, "project slug is invalid");

  // The project, if there is one the key may change; the refusals come before the body.
  const auto find = [&]() -> base::Result<std::optional<db::Project>> {
    auto found = store.Projects.GetBySlug(r.Ctx, slug);
    if (!found) {
      if (base::Is(found.error(), db::ErrNotFound)) return std::nullopt;
      return base::Fail(found.error());
    }
    // Nothing here looks at IsActive, so an archived project in scope is found too and can be
    // restored by this route.
    auto inScope = store.APIKeys.HasProjectInScope(r.Ctx, key->ID, key->ScopeMode, found->ID);
    if (!inScope) return base::Fail(inScope.error());
    // An error and not nullopt, because nullopt leads on to the creation path, while this slug is
    // already in use.
    if (!*inScope) return base::Fail(db::ErrNotFound);
    return std::move(*found);
  };
  const auto lookUp = [&]() -> base::Result<std::optional<db::Project>> {
    base::Result<std::optional<db::Project>> found = std::nullopt;
    // Two lookups in a row: they wait for the connection once.
    auto visited = store.DB->VisitReading(r.Ctx, [&] { found = find(); });
    // visited tells whether the visit itself worked and found holds what the lookups gave, so both
    // have to be looked at.
    if (!visited) return base::Fail(visited.error());
    return found;
  };
  const auto refuse = [&](const base::Error& err) { writeProjectLookupError(w, r, logger, err); };
  auto existing = lookUp();
  if (!existing) return refuse(existing.error());
  const bool mayCreate = key->ScopeMode.Value == db::ScopeMode::AllProjects;
  if (!*existing && !mayCreate) return writeJSONError(w, 403, "api key scope does not allow creating projects");

  startBodyRead(r);
  const auto input = readProjectInput(logger, r);
  if (!input) return writeJSONError(w, input.error().Status, input.error().Message);

  if (!*existing) {
    auto created = createProject(logger, r, store, slug, *input);
    if (created) {
      // A slug may hold letters outside ASCII, so the path is percent-encoded: "über-app" becomes
      // "%c3%bcber-app".
      w.Header().Set("Location", "/api/v1/projects/" + base::PercentEncode(slug, base::kNonASCIIEncoding));
      return writeEncodedJSON(w, 201, projectDocument(*created));
    }
    if (!base::Is(created.error(), db::ErrConflict)) {
      return apiServerError(logger, w, r, "project update failed", created.error());
    }
    // Another request created it meanwhile: this one updates it.
    existing = lookUp();
    if (!existing) return refuse(existing.error());
    // The slug was taken a moment ago and is free again. The creation is not tried a second time,
    // so the handler cannot loop; the conflict is reported as a 500.
    if (!*existing) return apiServerError(logger, w, r, "project update failed", created.error());
  }
  auto updated = applyProjectInput(logger, r, store, **existing, *input);
  if (!updated) return apiServerError(logger, w, r, "project update failed", updated.error());
  writeEncodedJSON(w, 200, projectDocument(*updated));
}

void ClientWriteRoutes::apiUploadRelease(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  // The project and its access wait for the connection once, before any body byte.
  const base::Result<db::Project> project = accessibleProjectBySlug(r, store, apiKeys, *key);
  if (!project) return writeProjectLookupError(w, r, logger, project.error());
  if (!web::MultipartBoundary(r.Header.Get("Content-Type"))) {
    return writeJSONError(w, 400, "upload must be multipart/form-data");
  }
  const std::int64_t limit = maxUploadRequestLimit(config.MaxUploadBytes);
  const auto tooLarge = [&] { writeJSONError(w, 413, "upload exceeds the configured limit"); };
  // A declared length past the limit is refused unread.
  if (r.ContentLength > limit) return tooLarge();

  startBodyRead(r);
  // A chunked body declares no length and passes the test above with -1, so the limit has to hold
  // during the reading as well.
  r.LimitBody(limit);
  if (auto parsed = r.ParseMultipartForm(kMultipartMemoryBytes); !parsed) {
    if (base::Is(parsed.error(), web::ErrBodyTooLarge)) return tooLarge();
    if (clientGone(parsed.error())) logClientAbort(logger, r, parsed.error());
    return writeJSONError(w, 400, "upload form could not be read");
  }
  // The parsed form, and with it the spool file, goes with the request.
  const web::MultipartFile* part = r.Multipart()->File(kArtifactField);
  if (part == nullptr) return writeJSONError(w, 400, "artifact file is required");
  auto signing = artifactSigning(r);
  // A failure here counts as the server's and gives a 500, while a bad signature field just below
  // is the client's and gives a 400 with its message.
  if (!signing) return apiServerError(logger, w, r, "release upload failed", signing.error());
  auto signature = sentSignature(r);
  if (!signature) return writeJSONError(w, 400, signature.error().Message());

  // Received passes on what the parse has already worked out, such as the size and both digests.
  // Reader stays null until the fields are validated. KeepIfIdentical is what lets a CI job repeat
  // a publish and get the stored release back.
  releases::UploadParams params{
      .ProjectID = project->ID,
      .Version = r.FormValue("version"),
      .Build = r.FormValue("build"),
      .ReleaseNotes = r.FormValue("release_notes"),
      .OriginalFilename = part->FileName,
      .DeclaredType = std::string(part->Header.Get("Content-Type")),
      .Reader = nullptr,
      .Received = releases::ReceivedFile{.Path = part->SpoolPath(),
                                         .Size = part->Size,
                                         .SHA256 = part->SHA256,
                                         .SHA512 = part->SHA512,
                                         .Head = part->Head,
                                         .Signing = std::move(*signing)},
      .UploadedByUserID = std::nullopt,
      .UploadedByAPIKeyID = key->ID,
      .ExpectedSHA256 = std::string(base::TrimSpace(r.FormValue("checksum_sha256"))),
      .Platform = r.FormValue("platform"),
      .Signature = std::move(*signature),
      .Existing = releases::OnExisting::KeepIfIdentical,
      .Actor = auditActor(r),
  };
  // Runs before the spool file is opened and before the service is called, so a bad field gets its
  // 400 even when the release it names already exists.
  if (auto valid = releases::ValidateUpload(params); !valid) return writeJSONError(w, 400, valid.error().Message());
  auto file = part->Open();
  if (!file) return apiServerError(logger, w, r, "release upload failed", file.error());
  params.Reader = std::move(*file);

  auto uploaded = releases.Upload(r.Ctx, std::move(params));
  if (!uploaded) {
    const base::Error& err = uploaded.error();
    if (base::Is(err, releases::ErrChecksumMismatch)) return writeJSONError(w, 422, "checksum mismatch");
    if (base::Is(err, db::ErrConflict)) return writeJSONError(w, 409, "release already exists");
    if (base::Is(err, releases::ErrEmptyArtifact)) return writeJSONError(w, 400, err.Message());
    if (base::Is(err, releases::ErrSigningNotConfigured) || base::Is(err, releases::ErrSignatureInvalid)) {
      return writeJSONError(w, 400, err.Message());
    }
    if (clientGone(err)) {
      logClientAbort(logger, r, err);
      return writeJSONError(w, 400, "upload form could not be read");
    }
    return apiServerError(logger, w, r, "release upload failed", err);
  }
  // The same release with the same bytes was there before, so nothing was created: 200 and no
  // Location.
  if (uploaded->AlreadyStored) return writeEncodedJSON(w, 200, releaseView(*project, uploaded->Release));
  w.Header().Set("Location", "/api/v1/releases/" + std::to_string(uploaded->Release.ID));
  writeEncodedJSON(w, 201, releaseView(*project, uploaded->Release));
}

void ClientWriteRoutes::setReleaseState(web::Response& w, web::Request& r, ReleaseState state) const {
  const bool active = state == ReleaseState::Active;
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  base::Result<accessibleRelease> found = accessibleReleaseByID(r, store, apiKeys, *key, WithdrawnReleases::Found);
  if (!found) return writeClientResourceError(w, r, logger, &found.error(), "release lookup failed");
  // A release already in the wanted state is neither written nor recorded, and the caller still
  // gets 200 with its view, so a repeated call gives the same answer.
  if (found->Release.IsActive != active) {
    auto changed = audit::Change(store, r.Ctx, &logger, auditActor(r), [&](db::TxStore& tx) -> audit::ChangeResult {
      if (auto set = tx.Releases.SetActive(r.Ctx, found->Release.ID, active); !set) return base::Fail(set.error());
      auto reread = tx.Releases.GetByID(r.Ctx, found->Release.ID);
      if (!reread) return base::Fail(reread.error());
      // Replaces the copy from the lookup with the row as stored, which both the audit entry and
      // the answer below are built from.
      found->Release = std::move(*reread);
      return audit::ReleaseChanged(active ? audit::ReleaseRestore : audit::ReleaseWithdraw, found->Project,
                                   found->Release);
    });
    if (!changed) return writeClientResourceError(w, r, logger, &changed.error(), "release update failed");
  }
  writeEncodedJSON(w, 200, releaseView(found->Project, found->Release));
}

void ClientWriteRoutes::apiWithdrawRelease(web::Response& w, web::Request& r) const {
  setReleaseState(w, r, ReleaseState::Withdrawn);
}

void ClientWriteRoutes::apiRestoreRelease(web::Response& w, web::Request& r) const {
  setReleaseState(w, r, ReleaseState::Active);
}

void ClientWriteRoutes::apiDeleteRelease(web::Response& w, web::Request& r) const {
  const db::APIKey* key = authenticatedKey(w, r);
  if (key == nullptr) return;
  // Withdrawn releases are found as well, so one can be deleted without being restored first.
  // After the deletion the same request finds nothing and gets an error answer instead of a second
  // 204.
  const base::Result<accessibleRelease> found =
      accessibleReleaseByID(r, store, apiKeys, *key, WithdrawnReleases::Found);
  if (!found) return writeClientResourceError(w, r, logger, &found.error(), "release lookup failed");
  if (auto deleted = releases.Delete(r.Ctx, found->Release, auditActor(r)); !deleted) {
    return writeClientResourceError(w, r, logger, &deleted.error(), "release delete failed");
  }
  w.WriteHeader(204);
}

}  // namespace tidewell::http
