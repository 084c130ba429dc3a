/*
 * Runs the static file handler against a real directory tree and checks status, headers and body
 * of its answers. The fixture builds the tree anew for each test, with links that stay inside the
 * root, leave it, or leave and return; its get helper turns a target into a request and calls the
 * handler directly, without a server. The link cases run twice: once with openat2 as the system
 * provides it, and once in a child process where a seccomp filter disables it, so that the
 * realpath fallback decides them all.
 */
#include "web/static_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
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
//   outside/file.txt       outside the root, named by the link below
//   static/                the root
//     hello.txt, page, css/app.css, withindex/index.html
//     sub/ (a b.txt, c:d, dir/, q?.txt, x<y>&.txt)
//     link -> ../outside                  leads out
//     secret-link -> ../secret.txt        leads out
//     passwd-link -> /etc/passwd          leads out
//     styles -> css                       stays within
//     roundabout -> ../static/hello.txt   leaves and comes back
//     absolute -> <dir>/static/css/app.css
class StaticFilesTest : public ::testing::Test {
 protected:
  StaticFilesTest() {
    namespace fs = std::filesystem;
    dir_.Write("secret.txt", "SECRET");
    dir_.Write("outside/file.txt", "outside");
    dir_.Write("static/hello.txt", "hello");
    dir_.Write("static/page", "<html><body>x");
    dir_.Write("static/css/app.css", "body{}");
    dir_.Write("static/withindex/index.html", "<h1>index</h1>");
    // Each of the first four names needs different care in the listing: a space, a colon that
    // could pass for a URL scheme, a question mark that would start a query, and HTML markup
    // characters.
    for (const char* name : {"a b.txt", "c:d", "q?.txt", "x<y>&.txt", "dir/inner.txt"}) {
      dir_.Write(std::string("static/sub/") + name, "x");
    }
    const fs::path root = dir_.Path() / "static";
    // Relative link targets resolve from the directory holding the link, here the root, so
    // "../outside" is a sibling of static.
    fs::create_directory_symlink("../outside", root / "link");
    fs::create_symlink("../secret.txt", root / "secret-link");
    fs::create_symlink("/etc/passwd", root / "passwd-link");
    fs::create_directory_symlink("css", root / "styles");
    fs::create_symlink("../static/hello.txt", root / "roundabout");
    fs::create_symlink(root / "css/app.css", root / "absolute");
    handler_ = StaticFiles(root.string());
  }

  // Passes the headers on as given and returns the whole response, so a test can check status,
  // headers and body of the same answer.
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
  // "page" has no extension, so its type must come from sniffing the content. The last path is
  // cleaned to "/hello.txt" before anything is opened.
  const Case cases[] = {
      {"/static/hello.txt", "text/plain; charset=utf-8", "hello"},
      {"/static/css/app.css", "text/css; charset=utf-8", "body{}"},
      {"/static/page", "text/html; charset=utf-8", "<html><body>x"},
      {"/static/css/../hello.txt", "text/plain; charset=utf-8", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    Response w = get(c.path);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Header().Get("Content-Type"), c.type);
    EXPECT_EQ(BodyOf(w), c.body);
    // The body must consist of file ranges, which is what lets it go out with sendfile instead of
    // being read into memory.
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

// Cleaning happens below the root: "/static/../secret.txt" leaves "/../secret.txt", which becomes
// "/secret.txt", and the root holds no such file. A backslash is an ordinary character in a Linux
// file name, so those paths name missing files too.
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

// The cases of links, each answered as it would be without any link.
struct LinkCase {
  std::string_view path;
  int status;
  std::string_view body;
};
// RESOLVE_BENEATH alone settles "styles". It refuses "roundabout" and "absolute" with EXDEV
// although they end inside the root, so these two pass only through the realpath check, which also
// turns down the links that really lead out.
constexpr LinkCase kLinkCases[] = {
    {"/static/styles/app.css", 200, "body{}"},
    {"/static/roundabout", 200, "hello"},
    {"/static/absolute", 200, "body{}"},
    {"/static/link/file.txt", 404, "404 page not found\n"},
    {"/static/link/", 404, "404 page not found\n"},
    {"/static/secret-link", 404, "404 page not found\n"},
    {"/static/passwd-link", 404, "404 page not found\n"},
};

TEST_F(StaticFilesTest, FollowsLinksOnlyWithinTheRoot) {
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(std::string(c.path));
    Response w = get(c.path);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(BodyOf(w), c.body);
  }
}

// Makes openat2 fail with ENOSYS on this thread and those it starts, as on a
// kernel before 5.6; false when the system allows no such filter.
bool withoutOpenat2() {
  // Loads the system call number and compares it with openat2: on a match the next instruction
  // returns ENOSYS, otherwise the jump skips one instruction and the call is allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // The no-new-privileges flag has to come first, because without it the kernel lets only a
  // privileged process install a filter.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A seccomp filter cannot be removed once installed, so it goes into a forked child and leaves the
// other tests alone. Assertions recorded in the child would not reach the parent, hence the
// failure count, the messages on standard error and the exit status.
TEST_F(StaticFilesTest, FollowsLinksOnlyWithinTheRootWithoutOpenat2) {
  // Differs from 0 and 1, the child's codes for success and failure, so the parent can tell a skip
  // from a result.
  constexpr int kNoFilter = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!withoutOpenat2()) ::_exit(kNoFilter);
    // Proves that the filter is in force before the cases rely on it. The null argument and zero
    // size would give another error, not ENOSYS, if the kernel carried out the call.
    int failures = ::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) < 0 && errno == ENOSYS ? 0 : 1;
    for (const LinkCase& c : kLinkCases) {
      Response w = get(c.path);
      if (w.Status() != c.status || BodyOf(w) != c.body) {
        std::fprintf(stderr, "%s: status %d, body %s\n", std::string(c.path).c_str(), w.Status(), BodyOf(w).c_str());
        ++failures;
      }
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "no seccomp filter allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cases that failed are on standard error";
}

TEST_F(StaticFilesTest, NotFound) {
  // These fail at different points: "/static" lacks the prefix's final slash, "/static/.." cleans
  // to the root itself, and "hello.txt/more" gives ENOTDIR. "hello.txt/./" does open the file, but
  // its last element is ".", which leaves no name to redirect to.
  for (std::string_view path : {"/static/", "/static", "/assets/hello.txt", "/", "/static//", "/static/..",
                                "/static/missing.txt", "/static/hello.txt/more", "/static/hello.txt/./"}) {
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
  // A redirect for "index.html" is decided from the path before any file is opened, so it is sent
  // even where no such file or directory exists. From "/static/hello.txt/", the location
  // "../hello.txt" resolves to "/static/hello.txt".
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

// The expected page fixes the byte order of the names and their escaping. "c:d" is linked as
// "./c:d", since a browser would otherwise read "c:" as a scheme, and "dir/inner.txt" is absent
// because only direct entries are listed.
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

  // Sending the directory's own Last-Modified back must give 304, which the handler decides before
  // it reads the entries.
  Response cached = get("/static/sub/", "GET", {{"If-Modified-Since", modified}});
  EXPECT_EQ(cached.Status(), 304);
  EXPECT_TRUE(cached.Body().empty());
  EXPECT_FALSE(cached.Header().Has("Content-Type"));
}

TEST_F(StaticFilesTest, RangesAndConditionals) {
  // Both ends of a byte range are inclusive and count from 0, so 1-3 of the five bytes "hello" is
  // "ell".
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
  // With no permission bits left, open fails with EACCES, which the handler answers with 403
  // rather than 404.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  Response w = get("/static/locked.txt");
  EXPECT_EQ(w.Status(), 403);
  EXPECT_EQ(BodyOf(w), "403 Forbidden\n");
}

TEST_F(StaticFilesTest, OtherOpenFailuresAreServerErrors) {
  // The link names itself, so opening it fails with ELOOP, an error without a case of its own in
  // the handler, which therefore falls to the default 500.
  std::filesystem::create_symlink("loop", dir_.Path() / "static/loop");
  Response w = get("/static/loop");
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(BodyOf(w), "500 Internal Server Error\n");
}

// Names that no file can have are missing files, not server faults.
TEST_F(StaticFilesTest, ImpossibleNamesAreNotFound) {
  // One byte more than a single path element may have, so the lookup fails with ENAMETOOLONG.
  const std::string longElement(NAME_MAX + 1, 'a');
  std::string longPath = "/static";
  while (longPath.size() <= PATH_MAX) longPath += "/sub";
  for (const std::string& path : {
           // The explicit length keeps the NUL and what follows: 17 bytes of path, the NUL and 4
           // bytes of ".png" make 22. Without it the string would end at the NUL and name the
           // existing hello.txt.
           std::string("/static/hello.txt\0.png", 22),
           std::string("/static/css/app.css\0", 20),
           "/static/" + longElement,
           "/static/" + longElement + "/hello.txt",
           longPath + "/hello.txt",
           longPath + "/",
       }) {
    SCOPED_TRACE(path.substr(0, 40));
    Response w = get(path);
    EXPECT_EQ(w.Status(), 404);
    EXPECT_EQ(BodyOf(w), "404 page not found\n");
  }
}

}  // namespace
}  // namespace tidewell::web
