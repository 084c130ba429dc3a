/*
 * Starts a signing when the artifact part of an upload arrives and later gives the handler its
 * result. The middleware puts a shared slot on the request, the multipart parse fills it through
 * the observer callback, and artifactSigning reads it, so the form must be parsed before that
 * call.
 */
#include "http/upload_signing.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "web/multipart.h"

namespace tidewell::http {
namespace {

// Where the observer factory leaves the signing it started, for the handler.
struct artifactSigningSlot {
  // An empty optional means no artifact part has come; otherwise it holds the start's error or the
  // signing, which may be null.
  std::shared_ptr<std::optional<base::Result<std::shared_ptr<releases::UploadSigning>>>> started;
};

}  // namespace

// The handler keeps this pointer, so the UploadSigningParts must outlive it.
web::Handler UploadSigningParts::observeArtifacts(web::Handler next) const {
  return [this, next = std::move(next)](web::Response& w, web::Request& r) {
    if (r.Method == "POST" && releases.SigningKey() != nullptr) {
      auto slot = std::make_shared<std::optional<base::Result<std::shared_ptr<releases::UploadSigning>>>>();
      r.SetValue(artifactSigningSlot{slot});
      r.ObserveFileParts = [this, slot](std::string_view field) -> std::vector<std::shared_ptr<base::ChunkObserver>> {
        // A second artifact part finds the slot filled and gets no observers.
        if (field != kArtifactField || slot->has_value()) return {};
        *slot = releases.StartSigning();
        // A failed start stays in the slot for artifactSigning to report.
        if (!**slot || !***slot) return {};
        return (***slot)->Observers();
      };
    }
    next(w, r);
  };
}

base::Result<std::shared_ptr<releases::UploadSigning>> artifactSigning(const web::Request& r) {
  const auto* slot = r.Value<artifactSigningSlot>();
  if (slot == nullptr || !slot->started->has_value()) return nullptr;
  return **slot->started;
}

base::Result<std::string> sentSignature(const web::Request& r) {
  std::string value = r.FormValue(kSignatureField);
  if (!value.empty() || r.Multipart() == nullptr) return value;
  const web::MultipartFile* part = r.Multipart()->File(kSignatureField);
  if (part == nullptr) return value;
  // Checked before the buffer is sized, so at most 8192 bytes are allocated.
  if (part->Size > kSignatureFileLimit) return base::Fail("release signature is too large");
  auto reader = part->Open();
  if (!reader) return base::Fail("read release signature", reader);
  value.resize(static_cast<std::size_t>(part->Size));
  std::size_t filled = 0;
  // A read may return less than asked; zero ends the loop early and the string is cut to what
  // came.
  while (filled < value.size()) {
    auto n = (*reader)->Read(std::span<char>(value.data() + filled, value.size() - filled));
    if (!n) return base::Fail("read release signature", n);
    if (*n == 0) break;
    filled += *n;
  }
  value.resize(filled);
  return value;
}

}  // namespace tidewell::http
