/*
 * Checks cookie formatting and parsing, first each direction alone and then both together. A table
 * compares FormatCookie with exact lines, so attribute order and spacing are fixed too. The
 * reading tests mix good and malformed pairs in one header to show that a bad pair does not stop
 * those after it. The last tests go through Request::Cookie, the single-value lookup by name.
 */
#include "web/cookies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/web_fixture.h"

namespace tidewell::web {
namespace {

using namespace std::chrono;

base::Time unixTime(std::int64_t secs) { return base::Time{} + seconds{secs}; }

// Builds a UTC time from calendar fields, which lets the table state dates on both sides of the
// 1601 limit directly.
base::Time civil(int y, unsigned mon, unsigned d, int h, int m, int s) {
  return time_point_cast<microseconds>(sys_days{year{y} / month{mon} / day{d}} + hours{h} + minutes{m} + seconds{s});
}

TEST(Cookies, SetCookieLine) {
  struct Case {
    Cookie cookie;
    std::string line;
  };
  // Bad domains and dates must lose only their attribute, while a bad name must give an empty
  // line. The explicit length 16 in the "nul" row keeps the bytes after the NUL in the string;
  // without it the domain would end there and be a plain valid address.
  const Case cases[] = {
      {{.Name = "cookie-1", .Value = "v$1"}, "cookie-1=v$1"},
      {{.Name = "cookie-2", .Value = "two", .MaxAge = 3600}, "cookie-2=two; Max-Age=3600"},
      {{.Name = "cookie-3", .Value = "three", .Domain = ".example.com"}, "cookie-3=three; Domain=example.com"},
      {{.Name = "cookie-4", .Value = "four", .Path = "/restricted/"}, "cookie-4=four; Path=/restricted/"},
      {{.Name = "cookie-5", .Value = "five", .Domain = "wrong;bad.abc"}, "cookie-5=five"},
      {{.Name = "cookie-6", .Value = "six", .Domain = "bad-.abc"}, "cookie-6=six"},
      {{.Name = "cookie-7", .Value = "seven", .Domain = "127.0.0.1"}, "cookie-7=seven; Domain=127.0.0.1"},
      {{.Name = "cookie-8", .Value = "eight", .Domain = "::1"}, "cookie-8=eight"},
      {{.Name = "nul", .Value = "v", .Domain = std::string("127.0.0.1\0\r\nX: y", 16)}, "nul=v"},
      {{.Name = "cookie-9", .Value = "expiring", .Expires = unixTime(1257894000)},
       "cookie-9=expiring; Expires=Tue, 10 Nov 2009 23:00:00 GMT"},
      {{.Name = "cookie-10", .Value = "old", .Expires = civil(1600, 12, 31, 23, 59, 59)}, "cookie-10=old"},
      {{.Name = "cookie-11", .Value = "1601", .Expires = civil(1601, 1, 1, 1, 1, 1)},
       "cookie-11=1601; Expires=Mon, 01 Jan 1601 01:01:01 GMT"},
      {{.Name = "delete", .Value = "", .MaxAge = -1}, "delete=; Max-Age=0"},
      {{.Name = "lax", .Value = "v", .SameSite = SameSiteMode::Lax}, "lax=v; SameSite=Lax"},
      {{.Name = "strict", .Value = "v", .SameSite = SameSiteMode::Strict}, "strict=v; SameSite=Strict"},
      {{.Name = "none", .Value = "v", .SameSite = SameSiteMode::None}, "none=v; SameSite=None"},
      {{.Name = "space", .Value = "a b"}, "space=\"a b\""},
      {{.Name = "comma", .Value = "a,b"}, "comma=\"a,b\""},
      {{.Name = "dropped", .Value = "\"q\\u;x\x01"}, "dropped=qux"},
      {{.Name = "path", .Value = "v", .Path = "/a;b\n"}, "path=v; Path=/ab"},
      {{.Name = "session",
        .Value = "tok",
        .Path = "/admin",
        .Domain = "example.org",
        .Expires = unixTime(1257894000),
        .MaxAge = 60,
        .HttpOnly = true,
        .Secure = true,
        .SameSite = SameSiteMode::Lax},
       "session=tok; Path=/admin; Domain=example.org; Expires=Tue, 10 Nov 2009 23:00:00 GMT; Max-Age=60; HttpOnly; "
       "Secure; SameSite=Lax"},
      {{.Name = "", .Value = "v"}, ""},
      {{.Name = "bad name", .Value = "v"}, ""},
      {{.Name = "bad=name", .Value = "v"}, ""},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.cookie.Name);
    EXPECT_EQ(FormatCookie(c.cookie), c.line);
  }
}

TEST(Cookies, SetCookieAddsOneLineEach) {
  Response w;
  SetCookie(w, {.Name = "a", .Value = "1"});
  // The refused cookie sits between two good ones, so the test also shows that it leaves no empty
  // header line behind.
  SetCookie(w, {.Name = "bad name", .Value = "2"});
  SetCookie(w, {.Name = "b", .Value = "3", .HttpOnly = true});
  EXPECT_EQ(w.Header().Values("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=3; HttpOnly"}));
}

TEST(Cookies, ReadCookies) {
  Headers h;
  // Covers blanks around pairs, an empty part between semicolons, a name without '=', a name with
  // a space, a backslash and a quote inside values, an empty quoted value and a repeated name.
  h.Add("Cookie", " a=1; b=\"two words\" ;;flag; bad name=x; c=x\\y; d=q\"q; e=\"\"; a=again");
  h.Add("Cookie", "f=last");
  std::vector<std::pair<std::string, std::string>> got;
  for (const Cookie& c : ReadCookies(h)) got.emplace_back(c.Name, c.Value);
  const std::vector<std::pair<std::string, std::string>> want = {{"a", "1"}, {"b", "two words"}, {"flag", ""},
                                                                 {"e", ""},  {"a", "again"},     {"f", "last"}};
  EXPECT_EQ(got, want);

  // Both cookies called "a" are kept. The one called "c" matches the filter but is still dropped
  // because its value holds a backslash.
  ASSERT_EQ(ReadCookies(h, "a").size(), 2u);
  EXPECT_TRUE(ReadCookies(h, "c").empty());
}

TEST(Cookies, RequestCookieIsTheFirstValidOne) {
  web::Request r = testing::MakeRequest("GET", "/");
  // The first session value is invalid, so the lookup must move on to the second rather than give
  // up.
  r.Header.Add("Cookie", "session=x\\bad; session=\"abc\"; other=1");
  EXPECT_EQ(r.Cookie("session"), "abc");
  EXPECT_EQ(r.Cookie("other"), "1");
  EXPECT_EQ(r.Cookie("missing"), std::nullopt);
  // An empty name finds nothing here, although an empty filter makes ReadCookies return every
  // cookie.
  EXPECT_EQ(r.Cookie(""), std::nullopt);
}

TEST(Cookies, RoundTrip) {
  Response w;
  SetCookie(w, {.Name = "csrf", .Value = "a b,c", .Path = "/", .HttpOnly = true});
  const std::string_view line = w.Header().Get("Set-Cookie");
  web::Request r = testing::MakeRequest("GET", "/");
  // Sends back only the name and value, as a client would. Cutting at the first semicolon is
  // enough because FormatCookie never leaves one inside a value; the quotes around "a b,c" travel
  // along and are removed on reading.
  r.Header.Add("Cookie", line.substr(0, line.find(';')));
  EXPECT_EQ(r.Cookie("csrf"), "a b,c");
}

}  // namespace
}  // namespace tidewell::web
