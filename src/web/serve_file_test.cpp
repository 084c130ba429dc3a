/*
 * Runs ServeContent on real temporary files and inspects the Response it fills: status, headers
 * and the body read back through BodyOf. The fixture writes the content, opens it and builds the
 * request, so a test mostly states headers and expected results. The default content is the
 * 26-letter alphabet, where an offset maps straight to a letter: bytes 2 to 5 are "cdef". The
 * larger tests walk a table of cases, with SCOPED_TRACE naming the row that failed.
 */
#include "web/serve_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/web_fixture.h"
#include "web/http_time.h"

namespace tidewell::web {
namespace {

using testing::BodyOf;
using testing::MakeRequest;

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz";
// This and kModText name the same instant and must change together: the conditional tests send the
// text as a header and expect it to equal this time.
const base::Time kModTime = base::Time{} + std::chrono::seconds{1257894000};  // Tue, 10 Nov 2009 23:00:00 GMT
constexpr std::string_view kModText = "Tue, 10 Nov 2009 23:00:00 GMT";

// GoogleTest builds a new fixture object for each test, so files written by one test go to a
// different dir_ than those of the next.
class ServeContentTest : public ::testing::Test {
 protected:
  // The handle is shared with the file pieces of the Response, so the body can still be read after
  // the helper that opened the file has returned.
  std::shared_ptr<FileHandle> open(std::string_view name, std::string_view content) {
    const auto path = dir_.Write(name, content);
    return std::make_shared<FileHandle>(base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  }

  // Serves the alphabet as name with the given request headers; etag is preset when not empty.
  Response serve(std::string_view method, std::vector<std::pair<std::string, std::string>> headers,
                 std::string_view etag = {}, std::string_view name = "letters.txt",
                 std::string_view content = kAlphabet, base::Time modTime = kModTime) {
    Request r = MakeRequest(method, "/download");
    for (auto& [k, v] : headers) r.Header.Add(k, v);
    Response w;
    // ServeContent does not compute an ETag; the tag comparisons use whatever the caller has put
    // on the response beforehand.
    if (!etag.empty()) w.Header().Set("ETag", etag);
    ServeContent(w, r, name, modTime, open(name, content), static_cast<std::int64_t>(content.size()));
    return w;
  }

  testing::TempDir dir_;
};

TEST_F(ServeContentTest, WholeFile) {
  Response w = serve("GET", {});
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(BodyOf(w), kAlphabet);
  // Comparing the text alone would not notice file bytes copied into a string piece; this checks
  // that the body consists of file ranges.
  EXPECT_TRUE(testing::BodyAllFileRanges(w));
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Header().Get("Content-Length"), "26");
  EXPECT_EQ(w.Header().Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(w.Header().Get("Last-Modified"), kModText);

  // HEAD must report the length a GET would have, although no piece is written.
  Response head = serve("HEAD", {});
  EXPECT_EQ(head.Status(), 200);
  EXPECT_TRUE(head.Body().empty());
  EXPECT_EQ(head.Header().Get("Content-Length"), "26");

  EXPECT_FALSE(serve("GET", {}, {}, "letters.txt", kAlphabet, base::Time{}).Header().Has("Last-Modified"));
}

TEST_F(ServeContentTest, ContentType) {
  struct Case {
    std::string_view name, content, preset, want;
  };
  // The rows cover the three sources of a type: a preset header, the extension and the content.
  // "page" has no dot, so its bytes decide, and "style.CSS" shows that case does not matter. The
  // blob gives its length explicitly because it begins with a NUL, which would otherwise end the
  // string at once.
  const Case cases[] = {
      {"style.CSS", "body{}", "", "text/css; charset=utf-8"},
      {"page", "<!DOCTYPE html><p>hi", "", "text/html; charset=utf-8"},
      {"blob", std::string_view("\x00\x01\x02\x03", 4), "", "application/octet-stream"},
      {"release.tar", "<html>", "", "application/x-tar"},  // the extension wins over the content
      {"page", "<html>", "application/x-custom", "application/x-custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Request r = MakeRequest("GET", "/x");
    Response w;
    if (!c.preset.empty()) w.Header().Set("Content-Type", c.preset);
    ServeContent(w, r, c.name, kModTime, open(c.name, c.content), static_cast<std::int64_t>(c.content.size()));
    // Comparing the full list of values also catches a second Content-Type added beside a preset
    // one.
    EXPECT_EQ(w.Header().Values("Content-Type"), std::vector<std::string_view>{c.want});
    EXPECT_EQ(BodyOf(w), c.content);
  }
}

TEST_F(ServeContentTest, SingleRanges) {
  struct Case {
    std::string_view range;
    std::string_view contentRange, body;
  };
  // A suffix counts from the end: "-3" starts at 26 - 3 = 23. An end past the file is cut to the
  // last byte, so "24-100" becomes 24-25. In the last row "100-" misses the file and is dropped,
  // which leaves one range and therefore a plain 206 instead of multipart.
  const Case cases[] = {
      {"bytes=2-5", "bytes 2-5/26", "cdef"},     {"bytes=-3", "bytes 23-25/26", "xyz"},
      {"bytes=20-", "bytes 20-25/26", "uvwxyz"}, {"bytes=24-100", "bytes 24-25/26", "yz"},
      {"bytes=100-,0-0", "bytes 0-0/26", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range));
    Response w = serve("GET", {{"Range", std::string(c.range)}});
    EXPECT_EQ(w.Status(), 206);
    EXPECT_EQ(w.Header().Get("Content-Range"), c.contentRange);
    // The length is that of the part sent, not of the file: 4 for "bytes=2-5".
    EXPECT_EQ(w.Header().Get("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(BodyOf(w), c.body);
    EXPECT_TRUE(testing::BodyAllFileRanges(w));
  }
}

TEST_F(ServeContentTest, MultipleRangesAreMultipart) {
  Response w = serve("GET", {{"Range", "bytes=0-1, 24-"}});
  EXPECT_EQ(w.Status(), 206);
  const std::string type(w.Header().Get("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  // Thirty random bytes written as hex give 60 digits.
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The first delimiter starts the body directly, while later ones begin with a line break that
  // belongs to the delimiter and not to the part before it. The closing one ends in two more
  // dashes.
  const std::string want = "--" + boundary +
                           "\r\nContent-Range: bytes 0-1/26\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nab"
                           "\r\n--" +
                           boundary +
                           "\r\nContent-Range: bytes 24-25/26\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nyz"
                           "\r\n--" +
                           boundary + "--\r\n";
  EXPECT_EQ(BodyOf(w), want);
  // Delimiters and part headers count towards the length, not just the four file bytes.
  EXPECT_EQ(w.Header().Get("Content-Length"), std::to_string(want.size()));
  // In a multipart answer each part carries its own Content-Range, so the response as a whole has
  // none.
  EXPECT_FALSE(w.Header().Has("Content-Range"));

  Response again = serve("GET", {{"Range", "bytes=0-1,24-"}});
  EXPECT_NE(again.Header().Get("Content-Type"), type);  // a fresh boundary per answer

  Response head = serve("HEAD", {{"Range", "bytes=0-1,24-"}});
  EXPECT_EQ(head.Status(), 206);
  EXPECT_TRUE(head.Body().empty());
  // The HEAD answer has a different boundary, but its length still matches because a boundary has
  // 60 digits whatever the random bytes are.
  EXPECT_EQ(head.Header().Get("Content-Length"), std::to_string(want.size()));
}

TEST_F(ServeContentTest, RangesThatAreNotServed) {
  // More bytes asked for than the file holds: the whole file instead.
  Response whole = serve("GET", {{"Range", "bytes=0-20,5-25"}});
  // Each range holds 21 bytes, 42 together against the 26 in the file. They also overlap, which is
  // a second reason for refusing them.
  EXPECT_EQ(whole.Status(), 200);
  EXPECT_EQ(BodyOf(whole), kAlphabet);
  EXPECT_FALSE(whole.Header().Has("Content-Range"));

  // The last valid offset is 25, so nothing overlaps. The error answer then gives the real size in
  // Content-Range, from which a client can choose a new range.
  Response beyond = serve("GET", {{"Range", "bytes=30-"}});
  EXPECT_EQ(beyond.Status(), 416);
  EXPECT_EQ(beyond.Header().Get("Content-Range"), "bytes */26");
  EXPECT_EQ(beyond.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(beyond.Header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(beyond.Header().Has("Content-Length"));
  EXPECT_EQ(BodyOf(beyond), "invalid range: failed to overlap\n");

  // "5" has no dash, so this is a syntax error and not a missed range; that branch returns without
  // setting Content-Range.
  Response malformed = serve("GET", {{"Range", "bytes=5"}});
  EXPECT_EQ(malformed.Status(), 416);
  EXPECT_FALSE(malformed.Header().Has("Content-Range"));
  EXPECT_EQ(BodyOf(malformed), "invalid range\n");

  // No range can overlap an empty file, yet this is not a 416: with size 0 the range list just
  // stays empty and the whole file, zero bytes, is sent.
  Response empty = serve("GET", {{"Range", "bytes=0-10"}}, {}, "empty.txt", "");
  EXPECT_EQ(empty.Status(), 200);
  EXPECT_EQ(empty.Header().Get("Content-Length"), "0");
}

// "bytes=" and count ranges made by range(i), comma-separated.
std::string rangeList(int count, const std::function<std::string(int)>& range) {
  // With a range function that yields "0-0", "10-10" and "20-20", a count of 3 gives
  // "bytes=0-0,10-10,20-20".
  std::string header = "bytes=";
  for (int i = 0; i < count; ++i) header += (i == 0 ? "" : ",") + range(i);
  return header;
}

TEST_F(ServeContentTest, RangeListsThatWouldAmplifyGetTheWholeFile) {
  // Large enough that none of these lists asks for more bytes than the file holds.
  std::string content(64 << 10, '\0');
  // A repeating pattern instead of zeros makes a body taken from the wrong offset show up in the
  // comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = kAlphabet[i % kAlphabet.size()];
  // Single bytes ten apart: 0-0, 10-10, 20-20 and so on. They never touch, so only their number
  // can get such a list refused.
  const auto every10th = [](int i) { return std::to_string(i * 10) + "-" + std::to_string(i * 10); };
  // The expected kind of answer, which selects the group of checks in the switch below.
  enum class Answer { Whole, Single, Multipart, Unsatisfiable };
  struct Case {
    std::string_view label;
    std::string range;
    Answer answer;
    int parts = 0;
  };
  // The 100 and 101 rows pin both sides of the count limit. The 20000 copies add up to only 20000
  // of 65536 bytes, so the byte total alone would not stop them. Ranges 0-4 and 5-9 are neighbours
  // without a shared byte, so they count as disjoint and are served as two parts.
  const Case cases[] = {
      {"20000 copies of one byte", rangeList(20000, [](int) { return "0-0"; }), Answer::Whole},
      {"two that overlap", "bytes=0-10,5-20", Answer::Whole},
      {"one inside another, out of order", "bytes=100-200,0-500", Answer::Whole},
      {"101 disjoint", rangeList(101, every10th), Answer::Whole},
      {"100 disjoint", rangeList(100, every10th), Answer::Multipart, 100},
      {"two disjoint", "bytes=0-4,10-14", Answer::Multipart, 2},
      {"two adjacent", "bytes=0-4,5-9", Answer::Multipart, 2},
      {"a suffix", "bytes=-5", Answer::Single},
      {"beyond the end", "bytes=70000-,80000-90000", Answer::Unsatisfiable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    Response w = serve("GET", {{"Range", c.range}}, {}, "letters.txt", content);
    const std::string body = BodyOf(w);
    switch (c.answer) {
      case Answer::Whole:
        EXPECT_EQ(w.Status(), 200);
        // A plain comparison with a shortened message keeps a failure from printing two bodies of
        // 64 KiB.
        EXPECT_TRUE(body == content) << body.size() << " bytes, starting " << body.substr(0, 80);
        EXPECT_EQ(w.Header().Get("Content-Length"), std::to_string(content.size()));
        EXPECT_FALSE(w.Header().Has("Content-Range"));
        break;
      case Answer::Single:
        EXPECT_EQ(w.Status(), 206);
        // The last five of 65536 bytes start at 65536 - 5 = 65531.
        EXPECT_EQ(w.Header().Get("Content-Range"), "bytes 65531-65535/65536");
        EXPECT_EQ(body, content.substr(65531));
        break;
      case Answer::Multipart: {
        EXPECT_EQ(w.Status(), 206);
        EXPECT_TRUE(w.Header().Get("Content-Type").starts_with("multipart/byteranges; boundary="));
        // The content is lower-case letters only, so each match of this text is a part header and
        // the matches can be counted as parts.
        int parts = 0;
        for (std::size_t at = body.find("Content-Range: "); at != std::string::npos;
             at = body.find("Content-Range: ", at + 1)) {
          ++parts;
        }
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(w.Header().Get("Content-Length"), std::to_string(body.size()));
        break;
      }
      case Answer::Unsatisfiable:
        EXPECT_EQ(w.Status(), 416);
        EXPECT_EQ(w.Header().Get("Content-Range"), "bytes */65536");
        EXPECT_EQ(body, "invalid range: failed to overlap\n");
        break;
    }
  }
}

// The size passed in is 3, but an encoding wrapper would send a different number of bytes, so a
// Content-Length of 3 must not appear.
TEST_F(ServeContentTest, PresetContentEncodingDropsLengthOfWholeFile) {
  Request r = MakeRequest("GET", "/x");
  Response w;
  w.Header().Set("Content-Encoding", "gzip");
  ServeContent(w, r, "a.txt", kModTime, open("a.txt", "abc"), 3);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_FALSE(w.Header().Has("Content-Length"));
}

TEST_F(ServeContentTest, Conditionals) {
  // One second is the smallest step an HTTP date can express, so these two times sit directly on
  // either side of the modification time.
  const std::string before = FormatHTTPTime(kModTime - std::chrono::seconds{1});
  const std::string after = FormatHTTPTime(kModTime + std::chrono::seconds{1});
  const std::string at(kModText);
  struct Case {
    std::string_view label, method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view etag;
    int status;
  };
  // An empty etag means that none is preset, and "*" matches even then. A failed If-None-Match
  // gives 304 for GET and HEAD but 412 for POST. Weak tags are good enough for If-None-Match,
  // never for If-Match. Where a tag header and a date header come together, the tag decides: the
  // If-Modified-Since row would be a 304 by its date, yet a tag miss makes it 200.
  const Case cases[] = {
      {"if-none-match hit", "GET", {{"If-None-Match", "\"v1\""}}, "\"v1\"", 304},
      {"if-none-match list", "GET", {{"If-None-Match", "\"v0\", \"v1\""}}, "\"v1\"", 304},
      {"if-none-match weak", "HEAD", {{"If-None-Match", "W/\"v1\""}}, "\"v1\"", 304},
      {"if-none-match star", "GET", {{"If-None-Match", "*"}}, "", 304},
      {"if-none-match miss", "GET", {{"If-None-Match", "\"v2\""}}, "\"v1\"", 200},
      {"if-none-match on post", "POST", {{"If-None-Match", "*"}}, "\"v1\"", 412},
      {"if-none-match wins over if-modified-since",
       "GET",
       {{"If-None-Match", "\"v2\""}, {"If-Modified-Since", at}},
       "\"v1\"",
       200},
      {"if-match hit", "GET", {{"If-Match", "\"v1\""}}, "\"v1\"", 200},
      {"if-match miss", "GET", {{"If-Match", "\"v2\""}}, "\"v1\"", 412},
      {"if-match weak never matches", "GET", {{"If-Match", "W/\"v1\""}}, "\"v1\"", 412},
      {"if-match star", "PUT", {{"If-Match", "*"}}, "", 200},
      {"if-match beats if-unmodified-since",
       "GET",
       {{"If-Match", "\"v1\""}, {"If-Unmodified-Since", before}},
       "\"v1\"",
       200},
      {"if-unmodified-since earlier", "GET", {{"If-Unmodified-Since", before}}, "", 412},
      {"if-unmodified-since equal", "GET", {{"If-Unmodified-Since", at}}, "", 200},
      {"if-unmodified-since unparsable", "GET", {{"If-Unmodified-Since", "yesterday"}}, "", 200},
      {"if-modified-since equal", "GET", {{"If-Modified-Since", at}}, "", 304},
      {"if-modified-since later", "GET", {{"If-Modified-Since", after}}, "", 304},
      {"if-modified-since earlier", "GET", {{"If-Modified-Since", before}}, "", 200},
      {"if-modified-since on post", "POST", {{"If-Modified-Since", at}}, "", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    Response w = serve(c.method, c.headers, c.etag);
    EXPECT_EQ(w.Status(), c.status);
    // A request settled by its preconditions returns before the type and length are worked out, so
    // neither header may be present and the body stays empty.
    if (c.status != 200) {
      EXPECT_TRUE(w.Body().empty());
      EXPECT_FALSE(w.Header().Has("Content-Type"));
      EXPECT_FALSE(w.Header().Has("Content-Length"));
    } else {
      EXPECT_EQ(BodyOf(w), kAlphabet);
    }
  }
}

TEST_F(ServeContentTest, NotModifiedKeepsValidators) {
  Response byDate = serve("GET", {{"If-Modified-Since", std::string(kModText)}});
  EXPECT_EQ(byDate.Status(), 304);
  EXPECT_EQ(byDate.Header().Get("Last-Modified"), kModText);

  // With an ETag, Last-Modified is left out.
  Response byTag = serve("GET", {{"If-None-Match", "\"v1\""}}, "\"v1\"");
  EXPECT_EQ(byTag.Status(), 304);
  EXPECT_EQ(byTag.Header().Get("ETag"), "\"v1\"");
  EXPECT_FALSE(byTag.Header().Has("Last-Modified"));

  // Sub-second modification times compare by whole seconds, as Last-Modified shows them.
  Response fraction = serve("GET", {{"If-Modified-Since", std::string(kModText)}}, {}, "letters.txt", kAlphabet,
                            kModTime + std::chrono::milliseconds{600});
  // The file's time is 0.6 seconds later than the header's. Compared exactly it would count as
  // modified and give 200.
  EXPECT_EQ(fraction.Status(), 304);
}

TEST_F(ServeContentTest, IfRange) {
  const std::string stale = FormatHTTPTime(kModTime - std::chrono::seconds{60});
  struct Case {
    std::string_view label;
    std::string ifRange;
    std::string_view etag;
    int status;
  };
  // A 206 means that the validator still matched and the range was honoured; 200 means that the
  // range was ignored. The weak row is 200 although both tags are identical, because If-Range
  // needs a strong match. "whenever" is neither a tag nor a date, so it cannot match.
  const Case cases[] = {
      {"current date", std::string(kModText), "", 206}, {"stale date", stale, "", 200},
      {"matching etag", "\"v1\"", "\"v1\"", 206},       {"other etag", "\"v2\"", "\"v1\"", 200},
      {"weak etag", "W/\"v1\"", "W/\"v1\"", 200},       {"garbage", "whenever", "", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    Response w = serve("GET", {{"Range", "bytes=0-2"}, {"If-Range", c.ifRange}}, c.etag);
    EXPECT_EQ(w.Status(), c.status);
    // The range asks for bytes 0 to 2, so a partial answer is "abc" and an ignored range shows as
    // the full alphabet.
    EXPECT_EQ(BodyOf(w), c.status == 206 ? std::string("abc") : std::string(kAlphabet));
  }
}

}  // namespace
}  // namespace tidewell::web
