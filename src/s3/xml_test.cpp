#include "s3/xml.h"

#include <gtest/gtest.h>

#include "base/markup_escape.h"

namespace tidewell::s3 {
namespace {

TEST(XMLTest, ReadsTheFirstElementAndDecodesReferences) {
  const std::string error =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
      "<Message>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; &#233;&#x65E5; &bogus; &#0; &amp</Message></Error>";
  EXPECT_EQ(XMLText(error, "Code"), "NoSuchKey");
  EXPECT_EQ(XMLText(error, "Message"), "a <b> & \"c\" 'd' \xc3\xa9\xe6\x97\xa5 &bogus; &#0; &amp");
  EXPECT_EQ(XMLText(error, "Resource"), std::nullopt);
  EXPECT_EQ(XMLText("<Code>cut off", "Code"), std::nullopt);
  EXPECT_EQ(XMLText("<Codes>x</Codes><Code></Code>", "Code"), "");
}

TEST(XMLTest, ListsRepeatedElements) {
  const std::string listing =
      "<ListMultipartUploadsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>b</Bucket>"
      "<Upload><Key>a&amp;b</Key><UploadId>1</UploadId></Upload>"
      "<Upload><Key>c</Key><UploadId>2</UploadId></Upload></ListMultipartUploadsResult>";
  const auto uploads = XMLElements(listing, "Upload");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(XMLText(uploads[0], "Key"), "a&b");
  EXPECT_EQ(XMLText(uploads[1], "UploadId"), "2");
  EXPECT_TRUE(XMLElements(listing, "Part").empty());
}

TEST(XMLTest, EscapedTextRoundTrips) {
  const std::string etag = "\"9b2cf535f27731c974343645a3985328\" <&'>";
  EXPECT_EQ(base::EscapeMarkup(etag), "&#34;9b2cf535f27731c974343645a3985328&#34; &lt;&amp;&#39;&gt;");
  EXPECT_EQ(XMLText("<ETag>" + base::EscapeMarkup(etag) + "</ETag>", "ETag"), etag);
}

}  // namespace
}  // namespace tidewell::s3
