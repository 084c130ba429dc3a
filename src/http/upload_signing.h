// The signing of release uploads rides on the multipart parse: the artifact
// part's bytes pass the release service's signing observers as they are
// spooled, so the upload is read once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "releases/service.h"
#include "web/handler.h"
#include "web/request.h"

namespace tidewell::http {

// The form field of a release upload's file.
inline constexpr std::string_view kArtifactField = "artifact";
// The form field of a minisign signature sent with an upload, as a value or a file.
inline constexpr std::string_view kSignatureField = "signature";
// The longest signature taken from a file part.
inline constexpr std::int64_t kSignatureFileLimit = 8192;

struct UploadSigningParts {
  const releases::Service& releases;

  // Middleware for the routes that take an upload, before anything parses the
  // body: the first artifact part of a POST is observed by a fresh signing of
  // the service when it signs.
  [[nodiscard]] web::Handler observeArtifacts(web::Handler next) const;
};

// The signing that saw the artifact part of r's parsed form, for
// releases::ReceivedFile::Signing; null when none did. Errors: the signing's start.
[[nodiscard]] base::Result<std::shared_ptr<releases::UploadSigning>> artifactSigning(const web::Request& r);

// The signature sent in the parsed form: the field's value, or the content of
// a file part of that name; "" when none. Errors: "release signature is too
// large" (a file part over kSignatureFileLimit), "read release signature: %w".
[[nodiscard]] base::Result<std::string> sentSignature(const web::Request& r);

}  // namespace tidewell::http
