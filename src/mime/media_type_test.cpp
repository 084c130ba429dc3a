/*
 * Exercises ParseMediaType and FormatMediaType through tables of inputs and expected results, then
 * feeds the output of one into the other. Parsing is checked on accepted input, where type and
 * parameters are compared whole, and on rejected input, where the exact error message matters.
 * Formatting reports failure as an empty string, so its good and bad rows share one table. The
 * last test ties the two together: each file name must survive being formatted and parsed again,
 * whether it is written bare, quoted or percent-encoded.
 */
#include "mime/media_type.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tidewell::mime {
namespace {

using Params = std::map<std::string, std::string>;

// For "a; f*0=x; f*2=z" assemblePieces finds f*0, looks for f*1 and stops at that gap, so f is "x"
// and the piece numbered 2 is lost. In the row starting "a; *=" both nameless pieces are skipped
// during parsing and only b remains.
TEST(ParseMediaTypeTest, Valid) {
  const struct {
    std::string input;
    std::string type;
    // Names are expected in lower case while values keep theirs: URL*0 and URL*1 end up joined
    // under url.
    Params params;
  } cases[] = {
      {"text/html", "text/html", {}},
      {"attachment", "attachment", {}},
      {"  Text/HTML ; Charset=UTF-8", "text/html", {{"charset", "UTF-8"}}},
      {"form-data; name=\"file\"; filename=\"a b.txt\"", "form-data", {{"name", "file"}, {"filename", "a b.txt"}}},
      {"text/plain;", "text/plain", {}},
      {"text/plain; charset=utf-8 ; ", "text/plain", {{"charset", "utf-8"}}},
      {"a; b=\"\"", "a", {{"b", ""}}},
      {R"(attachment; filename="a\"b\\c.txt")", "attachment", {{"filename", R"(a"b\c.txt)"}}},
      // A backslash before an ordinary character is kept, as browsers send Windows paths.
      {R"(form-data; filename="C:\dev\go\foo.txt")", "form-data", {{"filename", R"(C:\dev\go\foo.txt)"}}},
      {"text/plain; a=1; a=1", "text/plain", {{"a", "1"}}},
      {"attachment; filename*=UTF-8''%E2%82%AC%20rates.txt", "attachment", {{"filename", "\xE2\x82\xAC rates.txt"}}},
      {"attachment; filename*=us-ascii'en-us'encoded%20message", "attachment", {{"filename", "encoded message"}}},
      {"attachment; filename=\"fallback.txt\"; filename*=utf-8''%E2%82%AC.txt",
       "attachment",
       {{"filename", "\xE2\x82\xAC.txt"}}},
      // An unknown charset or a bad escape drops the parameter, keeping any plain form.
      {"attachment; filename*=iso-8859-1''%A3rates; size=3", "attachment", {{"size", "3"}}},
      {"attachment; filename=plain.txt; filename*=utf-8''bad%zz", "attachment", {{"filename", "plain.txt"}}},
      {"message/external-body; access-type=URL; URL*0=\"ftp://\"; URL*1=\"cs.utk.edu/pub/bulk-mailer.tar\"",
       "message/external-body",
       {{"access-type", "URL"}, {"url", "ftp://cs.utk.edu/pub/bulk-mailer.tar"}}},
      {"application/x-stuff; title*0*=us-ascii'en'This%20is%20even%20more%20; title*1*=%2A%2A%2Afun%2A%2A%2A%20; "
       "title*2=\"isn't it!\"",
       "application/x-stuff",
       {{"title", "This is even more ***fun*** isn't it!"}}},
      {"a; f*0=x; f*2=z", "a", {{"f", "x"}}},
      {"a; *=utf-8''x; *0=y; b=1", "a", {{"b", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const base::Result<MediaType> got = ParseMediaType(c.input);
    // ASSERT_TRUE leaves the test at the first row that fails to parse, before got is
    // dereferenced, so later rows do not run then.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Type, c.type);
    // Comparing whole maps also catches a parameter that should have been dropped, such as the
    // iso-8859-1 filename beside size=3.
    EXPECT_EQ(got->Params, c.params);
  }
}

// The message depends on where parsing stops. In "text/html;;" the text after the type is ";;": no
// name follows the first semicolon, and the remainder is not a lone ";", so the allowance for one
// trailing semicolon does not apply.
TEST(ParseMediaTypeTest, Errors) {
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"", "mime: no media type"},
      {"   ", "mime: no media type"},
      {"; charset=utf-8", "mime: no media type"},
      {"/html", "mime: no media type"},
      {"text html", "mime: expected slash after first token"},
      {"text/", "mime: expected token after slash"},
      {"text/html/x", "mime: unexpected content after media subtype"},
      {"text/h\xC3\xA9", "mime: unexpected content after media subtype"},
      {"text/html; charset", "mime: invalid media parameter"},
      {"text/html; charset=", "mime: invalid media parameter"},
      {"text/html; =utf-8", "mime: invalid media parameter"},
      {"text/html; a=\"unterminated", "mime: invalid media parameter"},
      {"text/html; a=\"line\nbreak\"", "mime: invalid media parameter"},
      {"text/html; a=b c=d", "mime: invalid media parameter"},
      {"text/html;;", "mime: invalid media parameter"},
      {"text/html; a=b;; c=d", "mime: invalid media parameter"},
      {"text/plain; a=1; A=2", "mime: duplicate parameter name"},
      {"a; f*=utf-8''x; f*=utf-8''y", "mime: duplicate parameter name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const base::Result<MediaType> got = ParseMediaType(c.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

// The row with b, C and a depends on sorting after lower-casing: the input map puts C first, since
// upper case sorts before lower case in ASCII, yet the output order is a, b, c.
TEST(FormatMediaTypeTest, Table) {
  const struct {
    std::string type;
    Params params;
    std::string want;
  } cases[] = {
      {"text/html", {}, "text/html"},
      {"Text/HTML", {{"Charset", "utf-8"}}, "text/html; charset=utf-8"},
      {"attachment", {{"filename", "report.pdf"}}, "attachment; filename=report.pdf"},
      {"attachment", {{"filename", "report 2024.pdf"}}, "attachment; filename=\"report 2024.pdf\""},
      {"attachment", {{"filename", R"(a"b\c)"}}, R"(attachment; filename="a\"b\\c")"},
      {"attachment", {{"filename", "a\tb"}}, "attachment; filename=\"a\tb\""},
      {"attachment", {{"filename", ""}}, "attachment; filename=\"\""},
      {"attachment", {{"filename", "\xE2\x82\xAC.txt"}}, "attachment; filename*=utf-8''%E2%82%AC.txt"},
      {"attachment",
       {{"filename", "\xE2\x82\xAC 'a'*%;.txt"}},
       "attachment; filename*=utf-8''%E2%82%AC%20%27a%27%2A%25%3B.txt"},
      {"attachment", {{"filename", "line\nbreak"}}, "attachment; filename*=utf-8''line%0Abreak"},
      {"multipart/form-data", {{"c", "3"}, {"a", "1"}, {"b", "2"}}, "multipart/form-data; a=1; b=2; c=3"},
      {"", {}, ""},
      {"text/", {}, ""},
      {"text/html/x", {}, ""},
      {"te xt", {}, ""},
      {"text/html", {{"bad name", "x"}}, ""},
      {"text/html", {{"", "x"}}, ""},
      {"text/html", {{"name*", "x"}}, ""},
      {"a", {{"b", "1"}, {"C", "2"}, {"a", "3"}}, "a; a=3; b=1; c=2"},
      {"a", {{"N", "1"}, {"n", "2"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.want);
    EXPECT_EQ(FormatMediaType(c.type, c.params), c.want);
  }
}

TEST(FormatMediaTypeTest, ParsesBackToTheSameValue) {
  // The value %41'* holds only token characters, so it is written bare; with no star in the
  // parameter name the parser does not percent-decode it, and %41 does not turn into A. The value
  // with a quote and a backslash goes through appendQuoted, and consumeValue removes the added
  // backslashes.
  const std::string values[] = {
      "plain.txt", "two words.txt", R"(q"uo\te)", "\xE2\x82\xAC rates.txt", "\xE6\x97\xA5\xE6\x9C\xAC.zip", "%41'*",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string formatted = FormatMediaType("attachment", {{"filename", value}});
    const base::Result<MediaType> parsed = ParseMediaType(formatted);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    EXPECT_EQ(parsed->Type, "attachment");
    EXPECT_EQ(parsed->Params, (Params{{"filename", value}}));
  }
}

}  // namespace
}  // namespace tidewell::mime
