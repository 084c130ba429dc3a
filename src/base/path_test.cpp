/*
 * Tables of inputs and expected results for CleanPath and RelPath, and single checks for JoinPath.
 * The functions only handle text, so no directories are set up and the paths need not exist.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace tidewell::base {
namespace {

TEST(PathTest, CleanPathIsLexical) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The longest case shows the order of work: in abc/def/../../../ghi/jkl/../../../mno the first
  // two ".." cancel def and abc and the third is kept. Then jkl and ghi are cancelled, another
  // ".." is kept, and mno follows: ../../mno.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"/abc/", "/abc"},
      {"//abc//def///", "/abc/def"},
      {"abc/./def", "abc/def"},
      {"/./abc/.", "/abc"},
      {"..", ".."},
      {"../../abc", "../../abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../..", "."},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"/..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.out);
  }
}

TEST(PathTest, JoinPathSkipsEmptyElementsAndCleans) {
  EXPECT_EQ(JoinPath("/srv/app", "data-dev"), "/srv/app/data-dev");
  // The slash at the end of the first part and the one added by the join leave an empty element,
  // which is dropped before ".." removes app.
  EXPECT_EQ(JoinPath("/srv/app/", "../data/"), "/srv/data");
  EXPECT_EQ(JoinPath("", "a/./b"), "a/b");
  EXPECT_EQ(JoinPath("a", ""), "a");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("/srv", "/abs"), "/srv/abs");  // a join, not a resolve
}

TEST(PathTest, RelPathWalksFromBaseToTarget) {
  struct Case {
    std::string_view base;
    std::string_view target;
    // nullopt means that no relative path can be given, which differs from ".", the answer for
    // equal paths.
    std::optional<std::string> rel;
  };
  // Pairs such as ab/cd and ab/c or static and static2 share leading characters but not an
  // element, and catch a comparison by characters.
  const Case cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b/", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b/c/d/", "a/b", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"/", "/a", "a"},
      {"/a", "/", ".."},
      {"/web/static", "/web/static2", "../static2"},
      {"/web/static", "/web/static/x", "x"},
      {"/../../a/b", "/a/b/c", "c"},
      {"..", ".", std::nullopt},
      {"../..", "..", std::nullopt},
      {"a", "/a", std::nullopt},
      {"/a", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + std::string(c.target));
    EXPECT_EQ(RelPath(c.base, c.target), c.rel);
  }
}

}  // namespace
}  // namespace tidewell::base
