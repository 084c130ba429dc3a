// AWS Signature Version 4 for S3: the canonical request, the string to sign,
// the signing key and the two places a signature travels (the Authorization
// header and a presigned URL's query).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace tidewell::s3 {

// Names and values as sent, not yet encoded.
using Params = std::vector<std::pair<std::string, std::string>>;

// What S3 sends instead of a payload's hash when the body is not signed.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// The hash of an empty body.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Credentials {
  std::string AccessKeyID{};
  std::string Secret{};
};

struct Request {
  std::string Method{};
  std::string Path{};  // decoded, starting with '/': "/bucket/key" or "/key"
  Params Query{};
  Params Headers{};  // every header that is signed, "host" among them
  std::string PayloadHash{};
};

// Each byte outside A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex); with
// keepSlash, '/' too is kept (paths). A space is "%20", never '+'.
[[nodiscard]] std::string URIEncode(std::string_view text, bool keepSlash);

// The names and values encoded once, sorted by encoded name and then value, as "a=1&b=2".
[[nodiscard]] std::string CanonicalQuery(const Params& query);

// "20130524T000000Z".
[[nodiscard]] std::string AmzDate(base::Time t);

struct Signed {
  std::string CanonicalRequest{};
  std::string SignedHeaders{};
  std::string StringToSign{};
  std::string Signature{};  // 64 lower-case hex digits
};

class Signer {
 public:
  Signer(Credentials credentials, std::string region, std::string service = "s3");

  // Signs request at time t as it stands.
  [[nodiscard]] Signed Sign(const Request& request, base::Time t) const;

  // Adds x-amz-date and x-amz-content-sha256 to request's headers, signs it,
  // and returns the value of its Authorization header.
  [[nodiscard]] std::string Authorize(Request& request, base::Time t) const;

  // The query of a presigned URL for request (its Query holds the extra
  // parameters to sign in, such as response-content-disposition): the
  // request's own parameters, the X-Amz-* ones, and X-Amz-Signature last.
  // The payload is unsigned; expires is at most 7 days.
  [[nodiscard]] std::string PresignQuery(const Request& request, base::Time t, std::chrono::seconds expires) const;

  // "<date>/<region>/<service>/aws4_request".
  [[nodiscard]] std::string CredentialScope(base::Time t) const;

 private:
  Credentials credentials_;
  std::string region_;
  std::string service_;
};

}  // namespace tidewell::s3
