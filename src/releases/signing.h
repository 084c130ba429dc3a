// The signing of uploads with the operator's key: what the signatures need is
// computed from the upload's single read, by observers that the pass receiving
// the bytes runs beside its own work.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/chunk_observer.h"
#include "base/crypto.h"
#include "base/error.h"
#include "signing/key.h"

namespace tidewell::releases {

// A signature was sent for a release while the server has no key: "release signing is not configured".
extern const base::Error ErrSigningNotConfigured;
// A sent signature was refused; the message goes on with why:
// "release signature does not verify: <reason>".
extern const base::Error ErrSignatureInvalid;

// The signatures stored with a release.
struct ReleaseSignatures {
  std::string Minisign;  // the .minisig text
  std::string Ed25519;   // base64 of the raw 64-byte signature of the file
};

namespace detail {
class blake2bObserver;
class challengeObserver;
}  // namespace detail

// One upload's signing: the BLAKE2b-512 digest that minisign signs and the
// challenge hash of a one-pass Ed25519 signature, each its own observer so
// that the two run in parallel.
class UploadSigning {
 public:
  // Errors: "draw an Ed25519 nonce: %w".
  [[nodiscard]] static base::Result<std::shared_ptr<UploadSigning>> Start(
      std::shared_ptr<const signing::SigningKey> key, base::RandomSource& random);

  // The observers that must see the whole content, in order.
  [[nodiscard]] std::vector<std::shared_ptr<base::ChunkObserver>> Observers() const;
  // Feeds every observer with chunk, on the caller's thread.
  void Observe(std::string_view chunk);

  // After the whole content: the minisign signature with trustedComment and
  // the raw signature. A clientSignature (a .minisig text) is verified against
  // the key, the content and "version:<version>" in its trusted comment, and
  // stored instead of a signature of the server's own. The signing is spent
  // afterwards. Errors: ErrSignatureInvalid with the reason, the signing's own.
  [[nodiscard]] base::Result<ReleaseSignatures> Finish(std::string_view trustedComment,
                                                       std::string_view clientSignature, std::string_view version);

  UploadSigning(std::shared_ptr<const signing::SigningKey> key, std::shared_ptr<detail::blake2bObserver> digest,
                std::shared_ptr<detail::challengeObserver> challenge);

 private:
  std::shared_ptr<const signing::SigningKey> key_;
  std::shared_ptr<detail::blake2bObserver> digest_;
  std::shared_ptr<detail::challengeObserver> challenge_;
};

}  // namespace tidewell::releases
