/*
 * Two tables of inputs and expected outputs, one for base::CleanPath and one for EscapePath, each
 * run in a loop that names the failing input.
 */
#include "web/url_path.h"

#include <gtest/gtest.h>

#include <string>

#include "base/path.h"

namespace tidewell::web {
namespace {

TEST(CleanPath, UrlPathsCleanLexically) {
  struct Case {
    std::string_view in, out;
  };
  // A rooted path cannot climb above "/", so "/../abc" gives "/abc", while a relative one keeps
  // the ".." it cannot resolve.
  const Case cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def/", "abc/def"},
      {"/", "/"},
      {"//abc//def//", "/abc/def"},
      {"/./abc/.", "/abc"},
      {"abc/./../def", "def"},
      {"/../abc", "/abc"},
      {"/a/../../..", "/"},
      {"..", ".."},
      {"../../abc", "../../abc"},
      {"abc/../..", ".."},
      {"/..\\x", "/..\\x"},  // a backslash is an ordinary byte
      {"/...", "/..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(base::CleanPath(c.in), c.out);
  }
}

TEST(EscapePath, AsRelativeReference) {
  struct Case {
    std::string_view in, out;
  };
  // Position matters for two of the bytes: a colon needs the prefix only in the first segment, and
  // a star stays only when alone.
  const Case cases[] = {
      {"plain-name_1.~txt", "plain-name_1.~txt"},
      {"a b?#%.txt", "a%20b%3F%23%25.txt"},
      {"dir/", "dir/"},
      {"c:d", "./c:d"},
      {"dir/c:d", "dir/c:d"},
      {"$&+,;=@", "$&+,;=@"},
      {"caf\xc3\xa9<\">'", "caf%C3%A9%3C%22%3E%27"},
      {"*", "*"},
      {"a*b", "a%2Ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(EscapePath(c.in), c.out);
  }
}

}  // namespace
}  // namespace tidewell::web
