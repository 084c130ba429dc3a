/*
 * Checks ResolveLinks against real symlinks in a temporary tree: links are followed as far as
 * components exist, and what lies beyond is kept as cleaned text. Relative input and a link cycle
 * must come back as errors.
 */
#include "base/fs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tidewell::base {
namespace {

namespace fs = std::filesystem;

// root/
//   real/deep/file
//   up -> real/deep
//   rel -> up/../deep/file      ".." in a link climbs from where up leads, real/
//   dangling -> real/new/db
TEST(ResolveLinks, FollowsLinksAsFarAsThePathExists) {
  testing::TempDir dir;
  // The temporary directory may itself lie behind a symlink. Without canonical the resolved
  // results would not start with root and the comparisons below would fail.
  const fs::path root = fs::canonical(dir.Path());
  dir.Write("real/deep/file", "x");
  fs::create_directory_symlink("real/deep", root / "up");
  fs::create_symlink("up/../deep/file", root / "rel");
  fs::create_symlink("real/new/db", root / "dangling");

  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"real/deep/file", "real/deep/file"}, {"up", "real/deep"},
      {"up/file", "real/deep/file"},        {"rel", "real/deep/file"},
      {"dangling", "real/new/db"},          {"up/missing/more", "real/deep/missing/more"},
      {"missing/a/../b", "missing/b"},      {"real/deep/file/below", "real/deep/file/below"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::string> got = ResolveLinks((root / c.path).string());
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, (root / c.want).string());
  }
  EXPECT_FALSE(ResolveLinks("relative/path").has_value());
}

TEST(ResolveLinks, ReportsALinkLoop) {
  testing::TempDir dir;
  // Link targets are relative to the directory holding the link, so a leads to b and b back to a,
  // and a/file is never reached.
  fs::create_symlink("b", dir.Path() / "a");
  fs::create_symlink("a", dir.Path() / "b");
  const Result<std::string> got = ResolveLinks((dir.Path() / "a/file").string());
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Message().find("too many levels of symbolic links"), std::string::npos)
      << got.error().Message();
}

}  // namespace
}  // namespace tidewell::base
