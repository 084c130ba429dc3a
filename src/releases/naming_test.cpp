/*
 * Checks the naming functions against tables of inputs and exact results, with extra cases for
 * text that exceeds the byte limits. The long inputs come from repeat, and validUTF8 confirms that
 * a cut did not split a character. The expected lengths are worked out from a 160-byte segment and
 * a 255-byte file name.
 */
#include "releases/naming.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::releases {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Checks structure: each lead byte must be followed by the number of continuation bytes it
// announces, and the text may not end early. It works without the library's own decoder, so the
// tests do not lean on the code they check.
bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 shifted right by 5 is 0x6, so two
    // bytes. A stray continuation byte matches no pattern, gives 0 and fails.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

TEST(SanitizePathSegment, Table) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"1.2.0", "1.2.0"},
      {"1.0 beta", "1.0-beta"},
      {"1.0-beta", "1.0-beta"},
      {"a - b", "a---b"},
      {"  ._Release_Candidate-. ", "release_candidate"},
      {"..", ""},
      {"!!!", ""},
      {"a/b\\c", "a-b-c"},
      {"Über\xff", "über"},  // the invalid byte becomes a dash, then the end is cleaned
      {repeat("a", 200), repeat("a", 160)},
      {repeat("a", 159) + "-b", repeat("a", 159)},  // the cut lands on a dash, which goes too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitizePathSegment(c.in), c.want);
  }
}

TEST(SanitizePathSegment, CutsLongTextAtACharacterBoundary) {
  // 200 two-byte letters: 160 bytes would be 80 whole letters, so shift by one byte.
  const std::string got = sanitizePathSegment("a" + repeat("é", 200));
  // One byte plus 80 letters would be 161 bytes, one too many, so the cut falls back to 1 + 79 * 2
  // = 159.
  EXPECT_EQ(got, "a" + repeat("é", 79));
  EXPECT_TRUE(validUTF8(got));
  EXPECT_EQ(sanitizePathSegment(repeat("日", 100)), repeat("日", 53));  // 159 bytes
}

TEST(SanitizeFilename, Table) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"C:\\Users\\me\\My Tool (1).ZIP", "my-tool-1.zip"},
      {"archive.tar.gz", "archive.tar.gz"},
      {".profile", "artifact.profile"},
      {"!!!.zip", "artifact.zip"},
      {"file.", "file"},
      {"/var/tmp/Setup App.EXE", "setup-app.exe"},
      {"dir/name/", "name"},
      {"notes.t-x_t", "notes.txt"},
      {"data.Ü", "data.ü"},
      {"noext", "noext"},
      {"..", "artifact"},
      {"", ""},
      {"   ", ""},
      {".", ""},
      {"a/.", ""},
      {"///", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitizeFilename(c.in), c.want);
  }
}

// The extension is cut to what a file name can hold beside the stem; names that
// fit already are left alone.
TEST(SanitizeFilename, CutsALongExtensionToTheFileNameLimit) {
  // Each full result adds up to 255 bytes: 2 + 253, 160 + 1 + 94, and 8 + 1 + 246 where "artifact"
  // replaces an empty stem. The two inputs with 94 and 95 letters after the dot sit on either side
  // of the limit.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"a." + repeat("b", 400), "a." + repeat("b", 253)},
      {repeat("a", 200) + "." + repeat("z", 400), repeat("a", 160) + "." + repeat("z", 94)},
      {repeat("a", 160) + "." + repeat("z", 94), repeat("a", 160) + "." + repeat("z", 94)},
      {repeat("a", 160) + "." + repeat("z", 95), repeat("a", 160) + "." + repeat("z", 94)},
      {repeat("a", 160) + ".zip", repeat("a", 160) + ".zip"},
      {"x." + repeat("É", 200), "x." + repeat("é", 126)},  // 254 bytes: a 127th letter would split
      {"." + repeat("q", 400), "artifact." + repeat("q", 246)},
  };
  for (const auto& c : cases) {
    // Shortened so that a failure message does not print hundreds of repeated letters.
    SCOPED_TRACE(c.in.substr(0, 20));
    const std::string got = sanitizeFilename(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), std::size_t{255});
    EXPECT_TRUE(validUTF8(got));
  }
}

// Covers which segments are left out when empty and which get a substitute: an empty version
// becomes "release", while an empty project, build or platform adds no element and no doubled
// slash.
TEST(BuildStoragePath, Table) {
  const struct {
    std::string slug, version, build, platform, filename;
    std::string want;
  } cases[] = {
      {"acme", "1.2.0", "45", "", "setup-app.exe", "acme/1.2.0/45/setup-app.exe"},
      {"acme", "1.2.0", "", "", "setup-app.exe", "acme/1.2.0/setup-app.exe"},
      {"acme", "!!!", "", "", "a.zip", "acme/release/a.zip"},
      {"acme", "1.0", " Nightly Build ", "", "a.zip", "acme/1.0/nightly-build/a.zip"},
      {"acme", "1.0", "..", "", "a.zip", "acme/1.0/a.zip"},
      {"", "1.0", "", "", "a.zip", "1.0/a.zip"},
      // A platform never takes the place of a build of the same name.
      {"acme", "1.0", "linux", "", "a.zip", "acme/1.0/linux/a.zip"},
      {"acme", "1.0", "", "linux", "a.zip", "acme/1.0/_linux/a.zip"},
      {"acme", "1.0", "7", "darwin_aarch64", "a.zip", "acme/1.0/7/_darwin_aarch64/a.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(buildStoragePath(c.slug, c.version, c.build, c.platform, c.filename), c.want);
  }
}

}  // namespace
}  // namespace tidewell::releases
