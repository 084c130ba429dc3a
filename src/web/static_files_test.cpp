#include "web/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/web_fixture.h"
#include "web/http_time.h"

namespace tidewell::web {
namespace {

using testing::BodyOf;
using testing::MakeRequest;

// dir/
//   secret.txt             outside the root
//   outside/               outside the root, reached by the link below
//   static/                the root
//     hello.txt, page, css/app.css, withindex/index.html
//     sub/ (a b.txt, c:d, dir/, q?.txt, x<y>&.txt)
//     link -> ../outside
class StaticFilesTest : public ::testing::Test {
 protected:
  StaticFilesTest() {
    dir_.Write("secret.txt", "SECRET");
    dir_.Write("outside/file.txt", "outside");
    dir_.Write("static/hello.txt", "hello");
    dir_.Write("static/page", "<html><body>x");
    dir_.Write("static/css/app.css", "body{}");
    dir_.Write("static/withindex/index.html", "<h1>index</h1>");
    for (const char* name : {"a b.txt", "c:d", "q?.txt", "x<y>&.txt", "dir/inner.txt"}) {
      dir_.Write(std::string("static/sub/") + name, "x");
    }
    std::filesystem::create_directory_symlink("../outside", dir_.Path() / "static/link");
    handler_ = StaticFiles((dir_.Path() / "static").string());
  }

  Response get(std::string_view target, std::string_view method = "GET",
               std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request r = MakeRequest(method, target);
    for (auto& [k, v] : headers) r.Header.Add(k, v);
    r.RoutePath = "/ignored";  // the file server reads the request path itself
    Response w;
    handler_(w, r);
    return w;
  }

  testing::TempDir dir_;
  Handler handler_;
};

TEST_F(StaticFilesTest, ServesFilesFromTheRoot) {
  struct Case {
    std::string_view path, type, body;
  };
  const Case cases[] = {
      {"/static/hello.txt", "text/plain; charset=utf-8", "hello"},
      {"/static/css/app.css", "text/css; charset=utf-8", "body{}"},
      {"/static/page", "text/html; charset=utf-8", "<html><body>x"},
      {"/static/css/../hello.txt", "text/plain; charset=utf-8", "hello"},
      {"/static/link/file.txt", "text/plain; charset=utf-8", "outside"},  // links inside the root are followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    Response w = get(c.path);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Header().Get("Content-Type"), c.type);
    EXPECT_EQ(BodyOf(w), c.body);
    EXPECT_TRUE(testing::BodyAllFileRanges(w));
    EXPECT_TRUE(ParseHTTPTime(w.Header().Get("Last-Modified")).has_value());
  }
}

TEST_F(StaticFilesTest, EveryMethodIsAnsweredAlike) {
  for (std::string_view method : {"POST", "DELETE", "PUT"}) {
    SCOPED_TRACE(std::string(method));
    Response w = get("/static/hello.txt", method);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(BodyOf(w), "hello");
  }
  EXPECT_TRUE(get("/static/hello.txt", "HEAD").Body().empty());
}

TEST_F(StaticFilesTest, NeverLeavesTheRoot) {
  // Paths arrive percent-decoded: %2e%2e is "..", %2f is "/", %5c is a backslash.
  for (std::string_view path : {
           "/static/../secret.txt",
           "/static/../../secret.txt",
           "/static/sub/../../secret.txt",
           "/static/..\\secret.txt",
           "/static/sub\\..\\..\\secret.txt",
           "/static//../secret.txt",
           "/static/link/../secret.txt",  // lexical: the link's own parent is never consulted
           "/static/link/../../secret.txt",
       }) {
    SCOPED_TRACE(std::string(path));
    Response w = get(path);
    EXPECT_EQ(w.Status(), 404);
    EXPECT_EQ(BodyOf(w), "404 page not found\n");
  }
}

TEST_F(StaticFilesTest, NotFound) {
  for (std::string_view path : {"/static/", "/static", "/assets/hello.txt", "/", "/static//", "/static/..",
                                "/static/missing.txt", "/static/hello.txt/more"}) {
    SCOPED_TRACE(std::string(path));
    Response w = get(path);
    EXPECT_EQ(w.Status(), 404);
    EXPECT_EQ(BodyOf(w), "404 page not found\n");
    EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(StaticFilesTest, Redirects) {
  struct Case {
    std::string_view target, location;
  };
  const Case cases[] = {
      {"/static/sub", "sub/"},
      {"/static/sub?v=2", "sub/?v=2"},
      {"/static/css/../sub", "sub/"},
      {"/static/hello.txt/", "../hello.txt"},
      {"/static/withindex/index.html", "./"},
      {"/static/index.html", "./"},
      {"/static/nothing/index.html", "./"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target));
    Response w = get(c.target);
    EXPECT_EQ(w.Status(), 301);
    EXPECT_EQ(w.Header().Get("Location"), c.location);
    EXPECT_TRUE(w.Body().empty());
  }
}

TEST_F(StaticFilesTest, DirectoryWithIndex) {
  Response w = get("/static/withindex/");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(BodyOf(w), "<h1>index</h1>");
}

TEST_F(StaticFilesTest, DirectoryListing) {
  Response w = get("/static/sub/");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(BodyOf(w),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"a%20b.txt\">a b.txt</a>\n"
            "<a href=\"./c:d\">c:d</a>\n"
            "<a href=\"dir/\">dir/</a>\n"
            "<a href=\"q%3F.txt\">q?.txt</a>\n"
            "<a href=\"x%3Cy%3E&.txt\">x&lt;y&gt;&amp;.txt</a>\n"
            "</pre>\n");
  const std::string modified(w.Header().Get("Last-Modified"));
  ASSERT_TRUE(ParseHTTPTime(modified).has_value());

  Response cached = get("/static/sub/", "GET", {{"If-Modified-Since", modified}});
  EXPECT_EQ(cached.Status(), 304);
  EXPECT_TRUE(cached.Body().empty());
  EXPECT_FALSE(cached.Header().Has("Content-Type"));
}

TEST_F(StaticFilesTest, RangesAndConditionals) {
  Response part = get("/static/hello.txt", "GET", {{"Range", "bytes=1-3"}});
  EXPECT_EQ(part.Status(), 206);
  EXPECT_EQ(part.Header().Get("Content-Range"), "bytes 1-3/5");
  EXPECT_EQ(BodyOf(part), "ell");

  const std::string modified(get("/static/hello.txt").Header().Get("Last-Modified"));
  EXPECT_EQ(get("/static/hello.txt", "GET", {{"If-Modified-Since", modified}}).Status(), 304);
}

TEST_F(StaticFilesTest, UnreadableFileIsForbidden) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const auto path = dir_.Write("static/locked.txt", "x");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  Response w = get("/static/locked.txt");
  EXPECT_EQ(w.Status(), 403);
  EXPECT_EQ(BodyOf(w), "403 Forbidden\n");
}

TEST_F(StaticFilesTest, OtherOpenFailuresAreServerErrors) {
  std::filesystem::create_symlink("loop", dir_.Path() / "static/loop");
  Response w = get("/static/loop");
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(BodyOf(w), "500 Internal Server Error\n");
}

TEST_F(StaticFilesTest, NulByteIsAnError) {
  Response w = get(std::string("/static/hello.txt\0.png", 22));
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(BodyOf(w), "500 Internal Server Error\n");
}

}  // namespace
}  // namespace tidewell::web
