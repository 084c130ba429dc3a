#include "base/url.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tidewell::base {
namespace {

TEST(URLTest, ParseSplitsTheParts) {
  struct Case {
    std::string_view in;
    URL want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", {.Scheme = "http", .Host = "127.0.0.1:8080"}},
      {"HTTPS://Example.com/app/", {.Scheme = "https", .Host = "Example.com", .Path = "/app/"}},
      {"http://user:p%40ss@host.test/a%20b?x=1&y=%zz#top%21",
       {.Scheme = "http",
        .Username = "user",
        .Password = "p@ss",
        .Host = "host.test",
        .Path = "/a b",
        .RawQuery = "x=1&y=%zz",
        .Fragment = "top!"}},
      {"http://alice@host", {.Scheme = "http", .Username = "alice", .Host = "host"}},
      {"http://[::1]:8080/", {.Scheme = "http", .Host = "[::1]:8080", .Path = "/"}},
      {"http://[fe80::1%25en0]:8080/", {.Scheme = "http", .Host = "[fe80::1%en0]:8080", .Path = "/"}},
      {"http://%C3%A9.test", {.Scheme = "http", .Host = "\u00E9.test"}},
      {"http://host:", {.Scheme = "http", .Host = "host:"}},
      {"localhost:8080", {.Scheme = "localhost", .Opaque = "8080"}},
      {"mailto:someone@example.test", {.Scheme = "mailto", .Opaque = "someone@example.test"}},
      {"http:///path", {.Scheme = "http", .Path = "/path"}},
      {"http://", {.Scheme = "http"}},
      {"//cdn.test/x", {.Host = "cdn.test", .Path = "/x"}},
      {"/local/path?q", {.Path = "/local/path", .RawQuery = "q"}},
      {"a/b:c", {.Path = "a/b:c"}},
      {"*", {.Path = "*"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<URL> got = ParseURL(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Scheme, c.want.Scheme);
    EXPECT_EQ(got->Opaque, c.want.Opaque);
    EXPECT_EQ(got->Username, c.want.Username);
    EXPECT_EQ(got->Password, c.want.Password);
    EXPECT_EQ(got->Host, c.want.Host);
    EXPECT_EQ(got->Path, c.want.Path);
    EXPECT_EQ(got->RawQuery, c.want.RawQuery);
    EXPECT_EQ(got->Fragment, c.want.Fragment);
  }
}

TEST(URLTest, ParseRejectsMalformedReferences) {
  struct Case {
    std::string_view in;
    std::string_view message;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", R"(parse "127.0.0.1:8080": first path segment in URL cannot contain colon)"},
      {":8080", R"(parse ":8080": missing protocol scheme)"},
      {"http://[::1:8080", R"(parse "http://[::1:8080": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://localhost:port", R"(parse "http://localhost:port": invalid port ":port" after host)"},
      {"http://a b.test", R"(parse "http://a b.test": invalid character " " in host name)"},
      {"http://a{b}.test", R"(parse "http://a{b}.test": invalid character "{" in host name)"},
      {"http://%41.test", R"(parse "http://%41.test": invalid URL escape "%41")"},
      {"http://[fe80::1%25%2F]/", R"(parse "http://[fe80::1%25%2F]/": invalid URL escape "%2F")"},
      {"http://host/%zz", R"(parse "http://host/%zz": invalid URL escape "%zz")"},
      {"http://host/50%", R"(parse "http://host/50%": invalid URL escape "%")"},
      {"http://host/%4", R"(parse "http://host/%4": invalid URL escape "%4")"},
      {"http://us er@host", R"(parse "http://us er@host": invalid userinfo)"},
      {"http://host/#%g1", R"(parse "http://host/#%g1": invalid URL escape "%g1")"},
      {"http://ho\x01st", R"(parse "http://ho\x01st": invalid control character in URL)"},
      {"http://host/#a\nb", R"(parse "http://host/#a\nb": invalid control character in URL)"},
      {"http://host\x7F", R"(parse "http://host\x7f": invalid control character in URL)"},
  };
  for (const Case& c : cases) {
    if (c.message.empty()) continue;
    SCOPED_TRACE(Quote(c.in));
    const Result<URL> got = ParseURL(c.in);
    ASSERT_FALSE(got.has_value()) << got->Host;
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace tidewell::base
