/*
 * Tests the manifest from both sides: the text against literal lines and against the real
 * sha256sum, and the entry check against a small tree on disk. The sha256sum test needs a shell
 * and that tool on the machine, and gets its entries from entryOf so that size and checksum agree
 * with the files it writes. The entry check runs from a table of paths, sizes and exact error
 * texts.
 */
#include "storage/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tidewell::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

ManifestEntry entryOf(const std::string& path, const std::string& content) {
  return {path, static_cast<std::int64_t>(content.size()), base::Sha256Hex(content)};
}

TEST(FormatManifest, WritesSizeCommentsAndChecksumLines) {
  const std::vector<ManifestEntry> entries{{"app/1.0/app.zip", 3, std::string(64, 'a')},
                                           {"app/1.1/my app.zip", 0, std::string(64, 'b')}};
  const std::string text = FormatManifest(entries);
  EXPECT_NE(text.find("# size 3 app/1.0/app.zip\n" + std::string(64, 'a') + "  app/1.0/app.zip\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("# size 0 app/1.1/my app.zip\n" + std::string(64, 'b') + "  app/1.1/my app.zip\n"),
            std::string::npos)
      << text;
  // Without entries the header alone is still written.
  EXPECT_TRUE(FormatManifest({}).starts_with("# "));
}

// sha256sum itself reads what is written, odd names included, and finds a
// changed file.
TEST(FormatManifest, Sha256sumChecksEveryEntry) {
  TempDir root;
  const std::vector<std::pair<std::string, std::string>> files{{"app/1.0/app.zip", "first"},
                                                               {"app/1.1/with space.bin", "second"},
                                                               {"app/2.0/back\\slash", "third"},
                                                               {"app/2.1/new\nline", "fourth"},
                                                               {"app/empty", ""}};
  std::vector<ManifestEntry> entries;
  for (const auto& [path, content] : files) {
    root.Write(path, content);
    entries.push_back(entryOf(path, content));
  }
  TempDir backup;
  const fs::path manifest = backup.Write("artifacts.manifest", FormatManifest(entries));
  // The paths in the manifest are relative, hence the cd. With --strict a badly formed line also
  // gives a non-zero exit, so a wrong escape cannot slip by as a mere warning.
  const std::string check = "cd '" + root.Path().string() + "' && sha256sum --strict -c '" + manifest.string() + "'";
  std::string out;
  EXPECT_EQ(testing::RunShell(check, &out), 0) << out;

  // Only the content changes here, the manifest stays as written, so the failure must come from
  // the checksum comparison.
  root.Write("app/1.1/with space.bin", "changed");
  EXPECT_NE(testing::RunShell(check, &out), 0);
  EXPECT_NE(out.find("FAILED"), std::string::npos) << out;
}

TEST(CheckManifestEntry, FindsMissingShortAndForeignFiles) {
  TempDir root;
  root.Write("app/1.0/app.zip", "12345");
  fs::create_directories(root.Path() / "app/dir");
  struct Case {
    std::string path;
    std::int64_t size;
    std::string error;  // "" when the entry passes
  };
  // The file holds five bytes, so size 5 passes and size 6 fails. The second row shows that ".."
  // is fine while the cleaned path stays below the root.
  const std::vector<Case> cases{
      {"app/1.0/app.zip", 5, ""},
      {"app/1.0/../1.0/app.zip", 5, ""},
      {"app/1.0/app.zip", 6, "artifact app/1.0/app.zip has 5 bytes, expected 6"},
      {"app/1.0/gone.zip", 5, "artifact app/1.0/gone.zip is missing"},
      {"app/1.0/app.zip/below", 5, "artifact app/1.0/app.zip/below is missing"},
      {"app/dir", 0, "artifact app/dir is not a regular file"},
      {"../outside", 0, "artifact path ../outside escapes the artifact root"},
      {"/etc/passwd", 0, "artifact path /etc/passwd escapes the artifact root"},
      {"", 0, "artifact path is required"},
      {"app/..", 0, "artifact path is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The checksum is filler, since the check does not look at it.
    auto checked = CheckManifestEntry(root.Path(), {c.path, c.size, std::string(64, '0')});
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().Message();
    } else {
      // Has to stop the test here, because the next line reads the error, which a passing result
      // does not have.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace tidewell::storage
