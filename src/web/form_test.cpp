/*
 * Checks how a Request gathers form values from its URL-encoded body and its query, and how the
 * two unescape functions differ. formRequest() builds the request with a readable body,
 * ParseForm() consumes it, and FormValue(), PostForm() and Query() then show where the values
 * ended up. The error cases call ParseForm() twice, as its outcome must be stored rather than
 * computed from a body that is already used up.
 */
#include <gtest/gtest.h>

#include "support/readers.h"
#include "support/web_fixture.h"
#include "web/request.h"
#include "web/url.h"

namespace tidewell::web {
namespace {

using testing::MakeRequest;
using testing::StringReader;

Request formRequest(std::string_view method, std::string_view target, std::string_view contentType, std::string body) {
  Request r = MakeRequest(method, target);
  if (!contentType.empty()) r.Header.Set("Content-Type", contentType);
  // Read before body is moved from in the next statement.
  r.ContentLength = static_cast<std::int64_t>(body.size());
  r.SetBody(std::make_unique<StringReader>(std::move(body), 3));
  return r;
}

TEST(FormTest, BodyValuesComeBeforeQueryValues) {
  // %41 decodes to "A", and a appears in both places so that the order of lookup shows.
  Request r = formRequest("POST", "/f?q=%41&a=query&a=second", "application/x-www-form-urlencoded; charset=UTF-8",
                          "a=1&b=x+y%21&a=2&empty=&flag");
  ASSERT_TRUE(r.ParseForm());
  EXPECT_EQ(r.PostForm().at("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(r.PostForm().at("b"), (std::vector<std::string>{"x y!"}));
  EXPECT_EQ(r.PostForm().at("flag"), (std::vector<std::string>{""}));
  EXPECT_EQ(r.FormValue("a"), "1");
  EXPECT_EQ(r.FormValue("q"), "A");
  EXPECT_EQ(r.FormValue("missing"), "");
  EXPECT_EQ(r.Query().at("a"), (std::vector<std::string>{"query", "second"}));
}

TEST(FormTest, OnlyURLEncodedBodiesOfPostPutAndPatchAreRead) {
  struct Case {
    const char* method;
    const char* contentType;
    bool parsed;
  };
  // The mixed-case PUT entry shows that the media type is compared without regard to case. For the
  // unparsed entries ParseForm() still succeeds, and a is simply absent.
  const Case cases[] = {
      {"POST", "application/x-www-form-urlencoded", true},
      {"PUT", "Application/X-WWW-Form-URLEncoded", true},
      {"PATCH", "application/x-www-form-urlencoded", true},
      {"GET", "application/x-www-form-urlencoded", false},
      {"DELETE", "application/x-www-form-urlencoded", false},
      {"POST", "text/plain", false},
      {"POST", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.contentType);
    Request r = formRequest(c.method, "/", c.contentType, "a=1");
    ASSERT_TRUE(r.ParseForm());
    EXPECT_EQ(r.FormValue("a"), c.parsed ? "1" : "");
  }
}

TEST(FormTest, Errors) {
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    std::int64_t limit;  // LimitBody, or -1
    std::string wantMessage;
    bool tooLarge;
  };
  // The form limit case sends 10485761 bytes, one more than is allowed; the request limit case
  // sends 12 bytes against a limit of 5.
  const Case cases[] = {
      {"bad escape in body", "/", "a=%zz&b=2", -1, "invalid URL escape \"%zz\"", false},
      {"truncated escape", "/", "a=%4", -1, "invalid URL escape \"%4\"", false},
      {"semicolon", "/", "a=1;b=2", -1, "invalid semicolon separator in query", false},
      {"bad escape in query", "/?x=%g0", "a=1", -1, "invalid URL escape \"%g0\"", false},
      {"body over the form limit", "/", std::string((10 << 20) + 1, 'a'), -1, "request body too large", true},
      {"body over the request limit", "/", "a=1234567890", 5, "request body too large", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = formRequest("POST", c.target, "application/x-www-form-urlencoded", c.body);
    if (c.limit >= 0) r.LimitBody(c.limit);
    auto parsed = r.ParseForm();
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Message(), c.wantMessage);
    EXPECT_EQ(base::Is(parsed.error(), ErrBodyTooLarge), c.tooLarge);
    // The outcome is kept.
    auto again = r.ParseForm();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().SameAs(parsed.error()));
  }
}

TEST(FormTest, WellFormedPairsSurviveABadOne) {
  // Both the query and the body hold one bad pair and one good pair: the call fails, yet y and
  // good can be looked up.
  Request r = formRequest("POST", "/?bad=%&good=1", "application/x-www-form-urlencoded", "x=%zz&y=2");
  EXPECT_FALSE(r.ParseForm());
  EXPECT_EQ(r.FormValue("y"), "2");
  EXPECT_EQ(r.FormValue("x"), "");
  EXPECT_EQ(r.Query().count("bad"), 0u);
  EXPECT_EQ(r.FormValue("good"), "1");
}

TEST(UnescapeTest, PathAndQueryComponents) {
  struct Case {
    std::string_view in;
    std::string path;   // "!" for an error
    std::string query;  // "!" for an error
  };
  // "+" is a space in a query component and itself in a path; the other inputs give the same
  // result in both.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a+b", "a+b", "a b"},
      {"%2Fx%2f%20", "/x/ ", "/x/ "},
      {"%e2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"100%", "!", "!"},
      {"%x1", "!", "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto path = PathUnescape(c.in);
    auto query = QueryUnescape(c.in);
    // No input here decodes to "!", so it can stand for a failure.
    EXPECT_EQ(path ? *path : "!", c.path);
    EXPECT_EQ(query ? *query : "!", c.query);
  }
}

}  // namespace
}  // namespace tidewell::web
