#include "s3/sigv4.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/timestamp.h"

namespace tidewell::s3 {
namespace {

// The published examples for S3: access key AKIAIOSFODNN7EXAMPLE, bucket
// examplebucket, us-east-1, at 2013-05-24T00:00:00Z.
const Signer kExampleSigner({"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}, "us-east-1");
constexpr std::string_view kExampleHost = "examplebucket.s3.amazonaws.com";
constexpr std::string_view kPutBodyHash = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";

base::Time exampleTime() { return base::parseTimestamp("2013-05-24T00:00:00Z").value(); }

struct HeaderCase {
  std::string Name;
  Request In;
  std::string CanonicalRequest;
  std::string CanonicalHash;  // the last line of the published string to sign
  std::string Authorization;
};

TEST(SigV4Test, AuthorizationHeaderMatchesThePublishedExamples) {
  const std::string host(kExampleHost);
  const std::string empty(kEmptyPayloadHash);
  const HeaderCase cases[] = {
      {"GET object with a range",
       {"GET", "/test.txt", {}, {{"Host", host}, {"Range", "bytes=0-9"}}, empty},
       "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
       "x-amz-content-sha256:" +
           empty +
           "\nx-amz-date:20130524T000000Z\n\n"
           "host;range;x-amz-content-sha256;x-amz-date\n" +
           empty,
       "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
       "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
       "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
       "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       {"PUT",
        "/test$file.text",
        {},
        {{"Host", host}, {"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
        std::string(kPutBodyHash)},
       "PUT\n/test%24file.text\n\ndate:Fri, 24 May 2013 00:00:00 GMT\nhost:examplebucket.s3.amazonaws.com\n"
       "x-amz-content-sha256:" +
           std::string(kPutBodyHash) +
           "\nx-amz-date:20130524T000000Z\n"
           "x-amz-storage-class:REDUCED_REDUNDANCY\n\n"
           "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n" +
           std::string(kPutBodyHash),
       "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
       "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
       "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class,"
       "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle",
       {"GET", "/", {{"lifecycle", ""}}, {{"Host", host}}, empty},
       "GET\n/\nlifecycle=\nhost:examplebucket.s3.amazonaws.com\nx-amz-content-sha256:" + empty +
           "\nx-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n" + empty,
       "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
       "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
       "SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
       "Signature=fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket list objects, parameters given out of order",
       {"GET", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {{"Host", host}}, empty},
       "GET\n/\nmax-keys=2&prefix=J\nhost:examplebucket.s3.amazonaws.com\nx-amz-content-sha256:" + empty +
           "\nx-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n" + empty,
       "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
       "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
       "SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
       "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Request request = c.In;
    const std::string authorization = kExampleSigner.Authorize(request, exampleTime());
    const Signed s = kExampleSigner.Sign(request, exampleTime());
    EXPECT_EQ(s.CanonicalRequest, c.CanonicalRequest);
    EXPECT_EQ(base::Sha256Hex(s.CanonicalRequest), c.CanonicalHash);
    EXPECT_EQ(s.StringToSign,
              "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n" + c.CanonicalHash);
    EXPECT_EQ(authorization, c.Authorization);
  }
}

TEST(SigV4Test, PresignedQueryMatchesThePublishedExample) {
  const Request request{"GET", "/test.txt", {}, {{"Host", std::string(kExampleHost)}}, ""};
  const std::string query = kExampleSigner.PresignQuery(request, exampleTime(), std::chrono::hours(24));
  const std::string signedPart =
      "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2F"
      "aws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host";
  EXPECT_EQ(query, signedPart + "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");

  Request withQuery = request;
  withQuery.PayloadHash = kUnsignedPayload;
  withQuery.Query = {{"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
                     {"X-Amz-Credential", "AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request"},
                     {"X-Amz-Date", "20130524T000000Z"},
                     {"X-Amz-Expires", "86400"},
                     {"X-Amz-SignedHeaders", "host"}};
  const Signed s = kExampleSigner.Sign(withQuery, exampleTime());
  EXPECT_EQ(s.CanonicalRequest,
            "GET\n/test.txt\n" + signedPart + "\nhost:examplebucket.s3.amazonaws.com\n\nhost\nUNSIGNED-PAYLOAD");
  EXPECT_EQ(base::Sha256Hex(s.CanonicalRequest), "3bfa292879f6447bbcda7001decf97f4a54dc650c8942174ae0a9121cf58ad04");
}

TEST(SigV4Test, PresignSignsTheResponseOverridesIn) {
  const Request plain{"GET", "/examplebucket/a b.zip", {}, {{"host", "127.0.0.1:7480"}}, ""};
  Request overridden = plain;
  overridden.Query = {{"response-content-disposition", "attachment; filename=\"a b.zip\""},
                      {"response-content-type", "application/zip"}};
  const std::string query = kExampleSigner.PresignQuery(overridden, exampleTime(), std::chrono::seconds(60));
  // Sorted with the X-Amz-* parameters (upper case sorts first), encoded once.
  EXPECT_TRUE(query.starts_with("X-Amz-Algorithm=")) << query;
  EXPECT_NE(query.find("&response-content-disposition=attachment%3B%20filename%3D%22a%20b.zip%22&"
                       "response-content-type=application%2Fzip&X-Amz-Signature="),
            std::string::npos)
      << query;
  const auto signature = [](const std::string& q) { return q.substr(q.rfind('=') + 1); };
  EXPECT_NE(signature(query), signature(kExampleSigner.PresignQuery(plain, exampleTime(), std::chrono::seconds(60))));
  EXPECT_THROW((void)kExampleSigner.PresignQuery(plain, exampleTime(), std::chrono::days(8)), std::invalid_argument);
}

TEST(SigV4Test, URIEncodeKeepsOnlyTheUnreservedCharacters) {
  struct Case {
    std::string In;
    std::string Path;   // keepSlash: an object key in the canonical URI
    std::string Query;  // a query name or value
  };
  const Case cases[] = {
      {"a b", "a%20b", "a%20b"},
      {"1+1=2", "1%2B1%3D2", "1%2B1%3D2"},
      {"a&b", "a%26b", "a%26b"},
      {"100%", "100%25", "100%25"},
      {"~user/-._", "~user/-._", "~user%2F-._"},
      {"dir/sub dir/", "dir/sub%20dir/", "dir%2Fsub%20dir%2F"},
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "%E6%97%A5%E6%9C%AC", "%E6%97%A5%E6%9C%AC"},
      {"AZaz09", "AZaz09", "AZaz09"},
      {"*!'()", "%2A%21%27%28%29", "%2A%21%27%28%29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(URIEncode(c.In, true), c.Path);
    EXPECT_EQ(URIEncode(c.In, false), c.Query);
  }
}

TEST(SigV4Test, CanonicalFormsSortAndNormalise) {
  EXPECT_EQ(CanonicalQuery({{"b", "2"}, {"a", "x y"}, {"a", "1"}, {"uploads", ""}}), "a=1&a=x%20y&b=2&uploads=");
  // Names are sorted after encoding: "%20" sorts before letters.
  EXPECT_EQ(CanonicalQuery({{"z", ""}, {" a", ""}}), "%20a=&z=");

  const Request request{"PUT",
                        "/b/k",
                        {},
                        {{"X-Amz-Meta-Tag", "  two   spaces  "}, {"host", "h"}, {"x-amz-meta-tag", "second"}},
                        std::string(kUnsignedPayload)};
  const Signed s = kExampleSigner.Sign(request, exampleTime());
  EXPECT_EQ(s.CanonicalRequest,
            "PUT\n/b/k\n\nhost:h\nx-amz-meta-tag:two spaces,second\n\nhost;x-amz-meta-tag\n"
            "UNSIGNED-PAYLOAD");
  EXPECT_EQ(AmzDate(base::parseTimestamp("2026-12-31T23:59:58Z").value()), "20261231T235958Z");
}

}  // namespace
}  // namespace tidewell::s3
