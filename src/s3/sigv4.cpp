/*
 * Turns a request into its canonical text, hashes that into a string to sign, and signs it with a
 * key derived from secret, date, region and service. Authorize and PresignQuery first add their
 * own headers or parameters and then call Sign, because anything added later would not be covered.
 * The server repeats the same steps on what it receives, so path, query and signed headers must be
 * sent just as they were signed. Signing leaves the Signer unchanged and takes the time from the
 * caller.
 */
#include "s3/sigv4.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/codec.h"
#include "base/crypto.h"
#include "base/timestamp.h"

namespace tidewell::s3 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr base::PercentEncoding kUnreserved{.Keep = "-._~"};
constexpr base::PercentEncoding kUnreservedAndSlash{.Keep = "-._~/"};

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, hence the unsigned char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Trimmed, with each run of spaces inside as one space.
std::string trimAll(std::string_view value) {
  std::string out;
  bool space = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t') {
      // A space is only noted here and written when another character follows, so those at the
      // start and end vanish: "  a   b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

struct CanonicalHeaders {
  std::string Text;    // "name:value\n" each
  std::string Signed;  // "a;b;c"
};

CanonicalHeaders canonicalHeaders(const Params& headers) {
  std::vector<std::pair<std::string, std::string>> sorted;
  sorted.reserve(headers.size());
  for (const auto& [name, value] : headers) sorted.emplace_back(lower(name), trimAll(value));
  // Stable, so the values of a repeated header stay in the order they were given.
  std::ranges::stable_sort(sorted, {}, &std::pair<std::string, std::string>::first);
  CanonicalHeaders out;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const bool repeat = i > 0 && sorted[i].first == sorted[i - 1].first;
    if (repeat) {
      // Replaces the newline that ended the previous value: x-a with 1 and then 2 gives "x-a:1,2",
      // and the name is listed once.
      out.Text.back() = ',';  // a repeated header's values join with commas
    } else {
      if (!out.Signed.empty()) out.Signed += ';';
      out.Signed += sorted[i].first;
      out.Text += sorted[i].first + ':';
    }
    out.Text += sorted[i].second + '\n';
  }
  return out;
}

// Cuts "20130524T000000Z" to "20130524".
std::string dateOf(base::Time t) { return AmzDate(t).substr(0, 8); }

}  // namespace

std::string URIEncode(std::string_view text, bool keepSlash) {
  return base::PercentEncode(text, keepSlash ? kUnreservedAndSlash : kUnreserved);
}

std::string CanonicalQuery(const Params& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(URIEncode(name, false), URIEncode(value, false));
  // Sorted after encoding, because the signature rules order the encoded bytes, and by value where
  // names are equal.
  std::ranges::sort(encoded);
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + '=' + value;
  }
  return out;
}

std::string AmzDate(base::Time t) {
  std::string text = base::formatTimestamp(t);  // "2013-05-24T00:00:00Z"
  std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
  return text;
}

Signer::Signer(Credentials credentials, std::string region, std::string service)
    : credentials_(std::move(credentials)), region_(std::move(region)), service_(std::move(service)) {}

std::string Signer::CredentialScope(base::Time t) const {
  return dateOf(t) + '/' + region_ + '/' + service_ + "/aws4_request";
}

Signed Signer::Sign(const Request& request, base::Time t) const {
  const CanonicalHeaders headers = canonicalHeaders(request.Headers);
  Signed out;
  out.SignedHeaders = headers.Signed;
  // Each header line already ends in a newline, so the extra one makes the empty line required
  // before the list of signed names.
  out.CanonicalRequest = request.Method + '\n' + URIEncode(request.Path, true) + '\n' + CanonicalQuery(request.Query) +
                         '\n' + headers.Text + '\n' + headers.Signed + '\n' + request.PayloadHash;
  out.StringToSign = std::string(kAlgorithm) + '\n' + AmzDate(t) + '\n' + CredentialScope(t) + '\n' +
                     base::Sha256Hex(out.CanonicalRequest);
  // Each raw HMAC result is the key for the next step, so the final key is good for one day,
  // region and service only. Only the signature itself is written as hex.
  std::string key = base::HmacSha256("AWS4" + credentials_.Secret, dateOf(t));
  key = base::HmacSha256(key, region_);
  key = base::HmacSha256(key, service_);
  key = base::HmacSha256(key, "aws4_request");
  out.Signature = base::HexEncode(base::HmacSha256(key, out.StringToSign));
  return out;
}

// Expects PayloadHash to be set, and the caller must send the two headers added here. Call it once
// per request: a second call would add them again and sign joined values.
std::string Signer::Authorize(Request& request, base::Time t) const {
  request.Headers.emplace_back("x-amz-date", AmzDate(t));
  request.Headers.emplace_back("x-amz-content-sha256", request.PayloadHash);
  const Signed s = Sign(request, t);
  return std::string(kAlgorithm) + " Credential=" + credentials_.AccessKeyID + '/' + CredentialScope(t) +
         ",SignedHeaders=" + s.SignedHeaders + ",Signature=" + s.Signature;
}

std::string Signer::PresignQuery(const Request& request, base::Time t, std::chrono::seconds expires) const {
  if (expires < std::chrono::seconds(1) || expires > std::chrono::days(7)) {
    throw std::invalid_argument("presign: expiry outside 1 second to 7 days");
  }
  // A copy, so the caller's request does not gain the signing parameters.
  Request r = request;
  r.PayloadHash = kUnsignedPayload;
  r.Query.emplace_back("X-Amz-Algorithm", kAlgorithm);
  r.Query.emplace_back("X-Amz-Credential", credentials_.AccessKeyID + '/' + CredentialScope(t));
  r.Query.emplace_back("X-Amz-Date", AmzDate(t));
  r.Query.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  // Must be in the query before Sign runs. The signature cannot cover itself and is therefore
  // appended after the sorted parameters.
  r.Query.emplace_back("X-Amz-SignedHeaders", canonicalHeaders(r.Headers).Signed);
  return CanonicalQuery(r.Query) + "&X-Amz-Signature=" + Sign(r, t).Signature;
}

}  // namespace tidewell::s3
