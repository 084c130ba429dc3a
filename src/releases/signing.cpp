/*
 * Makes the two signatures of an upload while its bytes stream past, so the content is not read a
 * second time. Start draws the one-pass signer's nonce and pairs it with a fresh digest; the
 * chunks then reach both, through Observers or Observe, and Finish closes both hashes and builds
 * the stored texts. The observers are shared pointers, so a pass that holds them feeds the same
 * state that Finish reads. Finish must therefore come after the last chunk, and once only.
 */
#include "releases/signing.h"

#include <utility>

#include "signing/digest.h"
#include "signing/ed25519.h"
#include "signing/minisign.h"

namespace tidewell::releases {

const base::Error ErrSigningNotConfigured = base::Error::Sentinel("release signing is not configured");
const base::Error ErrSignatureInvalid = base::Error::Sentinel("release signature does not verify");

namespace detail {

class blake2bObserver final : public base::ChunkObserver {
 public:
  void Observe(std::string_view chunk) override { digest.Update(chunk); }
  signing::Digest digest{signing::DigestKind::Blake2b512};
};

class challengeObserver final : public base::ChunkObserver {
 public:
  explicit challengeObserver(signing::OnePassSigner started) : signer(std::move(started)) {}
  void Observe(std::string_view chunk) override { signer.Update(chunk); }
  signing::OnePassSigner signer;
};

}  // namespace detail

UploadSigning::UploadSigning(std::shared_ptr<const signing::SigningKey> key,
                             std::shared_ptr<detail::blake2bObserver> digest,
                             std::shared_ptr<detail::challengeObserver> challenge)
    : key_(std::move(key)), digest_(std::move(digest)), challenge_(std::move(challenge)) {}

base::Result<std::shared_ptr<UploadSigning>> UploadSigning::Start(std::shared_ptr<const signing::SigningKey> key,
                                                                  base::RandomSource& random) {
  // Done before key is moved into the new object, since the seed is read through it. A failed
  // nonce draw ends here, before any content is taken.
  auto signer = signing::OnePassSigner::Start(key->SeedBytes(), random);
  if (!signer) return base::Fail(signer.error());
  return std::make_shared<UploadSigning>(std::move(key), std::make_shared<detail::blake2bObserver>(),
                                         std::make_shared<detail::challengeObserver>(std::move(*signer)));
}

// Hands out the same objects that Observe feeds, so a chunk must go by one way or the other; going
// by both would hash it twice.
std::vector<std::shared_ptr<base::ChunkObserver>> UploadSigning::Observers() const { return {digest_, challenge_}; }

void UploadSigning::Observe(std::string_view chunk) {
  digest_->Observe(chunk);
  challenge_->Observe(chunk);
}

base::Result<ReleaseSignatures> UploadSigning::Finish(std::string_view trustedComment, std::string_view clientSignature,
                                                      std::string_view version) {
  const std::string digest = digest_->digest.Finish();
  // The raw signature is the server's own in both branches below, even when the client sent its
  // minisign text.
  ReleaseSignatures signatures{.Minisign = {}, .Ed25519 = base::Base64Encode(challenge_->signer.Finish())};
  if (!clientSignature.empty()) {
    // Checks against the digest already computed, so the file is not needed again. With version
    // "1.2.0" the trusted comment must carry "version:1.2.0", which stops a valid signature of the
    // same bytes from passing under another version. The trustedComment argument plays no part in
    // this branch.
    auto verified = signing::VerifyPrehashed(clientSignature, key_->Public(), digest,
                                             signing::RequireVersion(std::string(version)));
    if (!verified) return base::Fail(base::Detail(ErrSignatureInvalid, verified.error().Message()));
    signatures.Minisign = clientSignature;
    return signatures;
  }
  auto minisig = signing::SignPrehashed(*key_, digest, trustedComment);
  if (!minisig) return base::Fail("sign release", minisig);
  signatures.Minisign = std::move(*minisig);
  return signatures;
}

}  // namespace tidewell::releases
