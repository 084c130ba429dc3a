// The release upload form of the project page.
#include <string>

#include "base/text.h"
#include "db/errors.h"
#include "http/admin/csrf.h"
#include "http/admin/projects.h"
#include "http/audit_actor.h"
#include "http/router.h"
#include "http/server_error.h"
#include "http/upload_signing.h"
#include "releases/service.h"
#include "web/multipart.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

// The submitted values the page shows again after a failure.
ReleaseUploadData submitted(const web::Request& r) {
  ReleaseUploadData upload;
  upload.Version = r.FormValue("version");
  upload.Build = r.FormValue("build");
  upload.Platform = r.FormValue("platform");
  upload.ReleaseNotes = r.FormValue("release_notes");
  return upload;
}

// Text as a page can show it: invalid bytes and NUL bytes become U+FFFD.
std::string shownText(std::string_view text) {
  std::string shown;
  for (const char c : base::ToValidUTF8(text)) {
    if (c == '\0') {
      base::AppendRune(shown, base::kReplacementChar);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

// The spooled file part as the upload service takes it over, with the digest
// and head the parser computed while it spooled.
static_assert(web::kMultipartHeadBytes >= releases::kSniffBufferSize);
releases::ReceivedFile receivedFile(const web::MultipartFile& part, std::shared_ptr<releases::UploadSigning> signing) {
  return releases::ReceivedFile{.Path = part.SpoolPath(),
                                .Size = part.Size,
                                .SHA256 = part.SHA256,
                                .SHA512 = part.SHA512,
                                .Head = part.Head,
                                .Signing = std::move(signing)};
}

}  // namespace

bool isMaxBytesError(const base::Error& err) { return base::Is(err, web::ErrBodyTooLarge); }

base::Result<releases::UploadResult> AdminProjects::handleReleaseUpload(const web::Request& r, std::int64_t projectID,
                                                                        std::unique_ptr<base::Reader> file,
                                                                        const web::MultipartFile& part,
                                                                        const ReleaseUploadData& upload) const {
  auto signing = artifactSigning(r);
  if (!signing) return base::Fail("start release signing", signing);
  auto signature = sentSignature(r);
  if (!signature) return base::Fail(signature.error());
  return releases.Upload(r.Ctx, releases::UploadParams{.ProjectID = projectID,
                                                       .Version = upload.Version,
                                                       .Build = upload.Build,
                                                       .ReleaseNotes = upload.ReleaseNotes,
                                                       .OriginalFilename = part.FileName,
                                                       .DeclaredType = std::string(part.Header.Get("Content-Type")),
                                                       .Reader = std::move(file),
                                                       .Received = receivedFile(part, std::move(*signing)),
                                                       .UploadedByUserID = currentUserID(r),
                                                       .Platform = upload.Platform,
                                                       .Signature = std::move(*signature),
                                                       .Actor = auditActor(r)});
}

void AdminProjects::adminProjectUploadRelease(web::Response& w, web::Request& r) const {
  const auto projectID = routeID(r, "projectID");
  if (!projectID) return web::NotFound(w, r);
  auto fail = [&](int status, ReleaseUploadData upload, std::string message) {
    upload.Error = std::move(message);
    // The service refuses what is not valid text; the page shows it repaired.
    for (std::string* text : {&upload.Version, &upload.Build, &upload.Platform, &upload.ReleaseNotes}) {
      *text = shownText(*text);
    }
    renderProjectDetailPage(w, r, *projectID, status, {}, std::move(upload));
  };
  // The client stopped sending or went away: the page's lookups would fail on
  // its cancelled request, so the status alone, and a warning, not an error.
  auto abandoned = [&](std::string_view message, const base::Error& cause) {
    logClientAbort(pages.logger, r, cause);
    web::TextError(w, 400, message);
  };

  // A no-op when the CSRF check has parsed the body already.
  r.LimitBody(maxUploadRequestLimit(config.MaxUploadBytes));
  if (auto parsed = r.ParseMultipartForm(kMultipartMemoryBytes); !parsed) {
    if (clientGone(parsed.error())) return abandoned("Upload form could not be read.", parsed.error());
    return fail(400, submitted(r),
                isMaxBytesError(parsed.error())
                    ? "Upload exceeds the configured " + std::to_string(maxUploadMegabytes(config.MaxUploadBytes)) +
                          " MB limit."
                    : "Upload form could not be read.");
  }
  // The parsed form, and with it any spool file, goes with the request.
  ReleaseUploadData upload = submitted(r);
  const web::MultipartFile* part = r.Multipart() ? r.Multipart()->File(kArtifactField) : nullptr;
  if (part == nullptr) return fail(400, std::move(upload), "Choose an artifact file to upload.");
  auto file = part->Open();
  if (!file) return fail(400, std::move(upload), "Upload form could not be read.");

  auto uploaded = handleReleaseUpload(r, *projectID, std::move(*file), *part, upload);
  if (uploaded) {
    return web::Redirect(w, r, adminURL({.Area = kProjectsArea, .ID = *projectID, .Status = "release-uploaded"}), 303);
  }
  if (base::Is(uploaded.error(), db::ErrNotFound)) return web::NotFound(w, r);
  if (base::Is(uploaded.error(), db::ErrConflict)) {
    const bool platform = !base::TrimSpace(upload.Platform).empty();
    return fail(409, std::move(upload),
                platform ? "A release with that version, build and platform already exists for this project."
                         : "A release with that version and build already exists for this project.");
  }
  if (clientGone(uploaded.error())) return abandoned(uploaded.error().Message(), uploaded.error());
  fail(400, std::move(upload), uploaded.error().Message());
}

}  // namespace tidewell::http
