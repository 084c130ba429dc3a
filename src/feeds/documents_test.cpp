/*
 * Checks the feed writers against exact expected text, and reads the YAML and XML back with
 * outside parsers to show that awkward text survives. The release helper supplies one fully
 * populated value, and the tests change or clear single fields to reach the optional branches. The
 * parser tests write the document to a temporary directory and run a shell command on it.
 */
#include "feeds/documents.h"

#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tidewell::feeds {
namespace {

namespace fs = std::filesystem;

// Notes with everything that breaks a naive YAML, JSON or XML writer.
constexpr std::string_view kHardNotes =
    "Fixes: \"quotes\", 'single', a: colon\n- not a list\n#not a comment\t<b>&amp;</b>";

// A release with the optional signatures set, so a test clears a field to see its key or attribute
// disappear; build alone stays empty. The .250 in the date shows which formats keep milliseconds.
FeedRelease release(std::string version, std::string platform) {
  FeedRelease r;
  r.version = std::move(version);
  r.name = "App " + r.version;
  r.notes = "notes of " + r.version;
  r.date = *base::parseTimestamp("2025-03-01T09:05:07.250Z");
  r.url = "https://updates.example.com/api/v1/releases/7/download";
  r.size = 1048576;
  r.sha512Base64 = "c2hhNTEy+/==";
  r.minisig = "untrusted comment: x\nRUQ=\ntrusted comment: t\nAAAA\n";
  r.edSignatureBase64 = "ZWQ+/w==";
  r.platform = std::move(platform);
  return r;
}

TEST(DocumentsTest, PlatformMappings) {
  EXPECT_EQ(ElectronPlatforms("latest"), (std::vector<std::string>{"windows-x86_64"}));
  EXPECT_EQ(ElectronPlatforms("latest-mac"), (std::vector<std::string>{"darwin-aarch64", "darwin-x86_64"}));
  EXPECT_EQ(ElectronPlatforms("latest-linux"), (std::vector<std::string>{"linux-x86_64"}));
  EXPECT_EQ(ElectronPlatforms("latest-linux-arm64"), (std::vector<std::string>{"linux-aarch64"}));
  // Covers the empty name, a name with its extension, an unknown suffix and wrong case, since
  // matching is exact.
  for (std::string_view bad : {"", "latest.yml", "latest-win", "Latest"}) EXPECT_FALSE(ElectronPlatforms(bad)) << bad;

  EXPECT_EQ(TauriPlatform("darwin", "aarch64"), "darwin-aarch64");
  EXPECT_EQ(TauriPlatform("windows", "i686"), "windows-i686");
  EXPECT_EQ(TauriPlatform("linux", "armv7"), "linux-armv7");
  // Common aliases such as macos and x64 are refused rather than translated, and a target with a
  // path in it fails the same list check.
  EXPECT_FALSE(TauriPlatform("macos", "x86_64"));
  EXPECT_FALSE(TauriPlatform("linux", "x64"));
  EXPECT_FALSE(TauriPlatform("linux/..", "x86_64"));
}

// Pins the text byte for byte, including the unquoted size and the milliseconds in releaseDate.
TEST(DocumentsTest, ElectronYamlQuotesEveryText) {
  FeedRelease r = release("1.2.3", "linux-x86_64");
  r.notes = kHardNotes;
  r.name = std::string("caf\xC3\xA9 \x01 \xE2\x80\xA8 \xFF", 13);
  const std::vector<FeedRelease> files = {r};
  EXPECT_EQ(
      ElectronYaml(files),
      "version: \"1.2.3\"\n"
      "files:\n"
      "  - url: \"https://updates.example.com/api/v1/releases/7/download\"\n"
      "    sha512: \"c2hhNTEy+/==\"\n"
      "    size: 1048576\n"
      "releaseDate: \"2025-03-01T09:05:07.250Z\"\n"
      "releaseName: \"caf\xC3\xA9 \\x01 \\u2028 \xEF\xBF\xBD\"\n"
      "releaseNotes: \"Fixes: \\\"quotes\\\", 'single', a: colon\\n- not a list\\n#not a comment\\t<b>&amp;</b>\"\n");
}

// Two files of one release share a document here, so the result must have two list entries but
// only the first file's name and notes.
TEST(DocumentsTest, ElectronYamlReadsBackWithAYamlParser) {
  // The YAML module is optional on a development machine, so its absence skips this test instead
  // of failing it.
  if (testing::RunShell("python3 -c 'import yaml'") != 0) GTEST_SKIP() << "python3 with yaml (python3-yaml) is missing";
  testing::TempDir dir;
  FeedRelease mac = release("2.0.0-beta.1", "darwin-aarch64");
  mac.notes = kHardNotes;
  mac.name = "caf\xC3\xA9 \x7F\xC2\x85 \xE2\x80\xA9 \\";
  FeedRelease intel = release("2.0.0-beta.1", "darwin-x86_64");
  // A different url and size show that these come from each file and are not copied from the
  // first.
  intel.url = "https://updates.example.com/api/v1/releases/8/download";
  intel.size = 5;
  const std::vector<FeedRelease> files = {mac, intel};
  const fs::path yml = dir.Write("latest-mac.yml", ElectronYaml(files));
  std::string out;
  ASSERT_EQ(testing::RunShell("python3 -c 'import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1])), "
                              "sort_keys=True))' " +
                                  yml.string(),
                              &out),
            0)
      << out;
  EXPECT_EQ(
      out,
      "{\"files\": [{\"sha512\": \"c2hhNTEy+/==\", \"size\": 1048576, \"url\": "
      "\"https://updates.example.com/api/v1/releases/7/download\"}, {\"sha512\": \"c2hhNTEy+/==\", \"size\": 5, "
      "\"url\": \"https://updates.example.com/api/v1/releases/8/download\"}], \"releaseDate\": "
      "\"2025-03-01T09:05:07.250Z\", \"releaseName\": \"caf\\u00e9 \\u007f\\u0085 \\u2029 \\\\\", "
      "\"releaseNotes\": \"Fixes: \\\"quotes\\\", 'single', a: colon\\n- not a list\\n#not a comment\\t<b>&amp;</b>\", "
      "\"version\": \"2.0.0-beta.1\"}\n");
}

// Compares whole strings, so key order and compact spacing are checked along with the values.
// pub_date has no .250, unlike the YAML date.
TEST(DocumentsTest, TauriDocuments) {
  FeedRelease r = release("1.2.3", "darwin-aarch64");
  r.notes = kHardNotes;
  // The signature is base64 of the whole .minisig text.
  const std::string signature = "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUlVRPQp0cnVzdGVkIGNvbW1lbnQ6IHQKQUFBQQo=";
  EXPECT_EQ(
      TauriDynamicJson(r),
      "{\"version\":\"1.2.3\",\"url\":\"https://updates.example.com/api/v1/releases/7/download\","
      "\"signature\":\"" +
          signature +
          "\",\"notes\":\"Fixes: \\\"quotes\\\", 'single', a: colon\\n- not a list\\n#not a comment\\t<b>&amp;</b>\","
          "\"pub_date\":\"2025-03-01T09:05:07Z\"}");
  // An unsigned release must lose the signature key altogether, not carry an empty string.
  r.minisig.clear();
  r.notes = "n";
  EXPECT_EQ(TauriDynamicJson(r),
            "{\"version\":\"1.2.3\",\"url\":\"https://updates.example.com/api/v1/releases/7/download\","
            "\"notes\":\"n\",\"pub_date\":\"2025-03-01T09:05:07Z\"}");

  FeedRelease linux = release("1.2.3", "linux-x86_64");
  linux.url = "https://u.example/l";
  // Has no platform to be keyed by, so it must be missing from the static document although it
  // sits between two valid members.
  FeedRelease any = release("1.2.3", "");
  FeedRelease windows = release("1.2.3", "windows-x86_64");
  windows.url = "https://u.example/w";
  // Its entry keeps the url and leaves out only the signature.
  windows.minisig.clear();
  const std::vector<FeedRelease> platforms = {linux, any, windows};
  EXPECT_EQ(TauriStaticJson(linux, platforms),
            "{\"version\":\"1.2.3\",\"notes\":\"notes of 1.2.3\",\"pub_date\":\"2025-03-01T09:05:07Z\","
            "\"platforms\":{\"linux-x86_64\":{\"signature\":\"" +
                signature +
                "\",\"url\":\"https://u.example/l\"},"
                "\"windows-x86_64\":{\"url\":\"https://u.example/w\"}}}");
  // The first argument supplies the release fields even without a platform, and an empty list
  // still gives an empty platforms object.
  EXPECT_EQ(TauriStaticJson(any, {}),
            "{\"version\":\"1.2.3\",\"notes\":\"notes of 1.2.3\",\"pub_date\":\"2025-03-01T09:05:07Z\","
            "\"platforms\":{}}");
}

TEST(DocumentsTest, RFC822Dates) {
  EXPECT_EQ(RFC822Date(*base::parseTimestamp("2006-01-02T15:04:05.999Z")), "Mon, 02 Jan 2006 15:04:05 +0000");
  // Midnight at +02:00 is 22:00 UTC the day before, so both the date and the weekday must move
  // back.
  EXPECT_EQ(RFC822Date(*base::parseTimestamp("2024-02-29T00:00:00+02:00")), "Wed, 28 Feb 2024 22:00:00 +0000");
  EXPECT_EQ(RFC822Date(*base::parseTimestamp("1999-12-31T23:59:59Z")), "Fri, 31 Dec 1999 23:59:59 +0000");
}

// Pairs a release that has the optional parts with one that lacks them, so both outcomes of those
// branches appear in one document.
TEST(DocumentsTest, AppcastExactText) {
  FeedRelease mac = release("1.2.3", "darwin-aarch64");
  // A build takes over sparkle:version, while the short version string stays 1.2.3.
  mac.build = "456";
  mac.notes = "a < b & \"c\"";
  // With name, notes, platform and edSignature empty, the item falls back to the title "Version
  // 1.2.2", uses its version as sparkle:version, and has no description, os or signature.
  FeedRelease plain = release("1.2.2", "");
  plain.name.clear();
  plain.notes.clear();
  plain.edSignatureBase64.clear();
  // The ampersand must come out as &amp; inside the attribute.
  plain.url = "https://u.example/d?a=1&b=2";
  plain.mediaType = "application/zip";
  const std::vector<FeedRelease> items = {mac, plain};
  EXPECT_EQ(Appcast({"My <App>", "https://u.example/", "Updates"}, items),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
            "  <channel>\n"
            "    <title>My &lt;App&gt;</title>\n"
            "    <link>https://u.example/</link>\n"
            "    <description>Updates</description>\n"
            "    <item>\n"
            "      <title>App 1.2.3</title>\n"
            "      <pubDate>Sat, 01 Mar 2025 09:05:07 +0000</pubDate>\n"
            "      <sparkle:version>456</sparkle:version>\n"
            "      <sparkle:shortVersionString>1.2.3</sparkle:shortVersionString>\n"
            "      <description>a &lt; b &amp; &quot;c&quot;</description>\n"
            "      <enclosure url=\"https://updates.example.com/api/v1/releases/7/download\" length=\"1048576\" "
            "type=\"application/octet-stream\" sparkle:os=\"macos\" sparkle:edSignature=\"ZWQ+/w==\"/>\n"
            "    </item>\n"
            "    <item>\n"
            "      <title>Version 1.2.2</title>\n"
            "      <pubDate>Sat, 01 Mar 2025 09:05:07 +0000</pubDate>\n"
            "      <sparkle:version>1.2.2</sparkle:version>\n"
            "      <sparkle:shortVersionString>1.2.2</sparkle:shortVersionString>\n"
            "      <enclosure url=\"https://u.example/d?a=1&amp;b=2\" length=\"1048576\" type=\"application/zip\"/>\n"
            "    </item>\n"
            "  </channel>\n"
            "</rss>\n");
}

TEST(DocumentsTest, AppcastParsesAsXMLWithHardTexts) {
  // Unlike the YAML test, a missing tool fails this one rather than skipping it.
  ASSERT_EQ(testing::RunShell("command -v xmllint"), 0) << "xmllint missing (libxml2-utils): run scripts/setup";
  testing::TempDir dir;
  FeedRelease r = release("1.0.0", "windows-x86_64");
  // The explicit length of 13 bytes takes in two control characters, U+FFFE, the sequence ]]> and
  // an invalid byte. XML forbids a bare ]]> in text, so the > has to be escaped.
  r.notes = std::string(kHardNotes) + std::string(" \x01\x1F \xEF\xBF\xBE ]]> \xFF", 13);
  r.name = "x\"y'z";
  // The trailing tab comes back as a tab only because it is written as a reference; a literal one
  // would be read as a space.
  r.url = "https://u.example/d?a=1&b=\"2\"\t";
  const std::vector<FeedRelease> items = {r, release("0.9.0", "")};
  const fs::path xml = dir.Write("appcast.xml", Appcast({"T & T", "", ""}, items));
  std::string out;
  ASSERT_EQ(testing::RunShell("xmllint --noout " + xml.string(), &out), 0) << out;
  // The expression goes to the shell inside single quotes, so it must not contain any itself; the
  // queries below use double quotes.
  const auto query = [&](const std::string& xpath) {
    std::string value;
    EXPECT_EQ(testing::RunShell("xmllint --xpath '" + xpath + "' " + xml.string(), &value), 0) << value;
    // Drops the one line break that xmllint prints after the value, so results compare exactly.
    if (value.ends_with('\n')) value.pop_back();
    return value;
  };
  // The two control characters, U+FFFE and the invalid byte each come back as one U+FFFD.
  EXPECT_EQ(query("string(//item[1]/description)"),
            std::string(kHardNotes) + " \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD ]]> \xEF\xBF\xBD");
  EXPECT_EQ(query("string(//item[1]/enclosure/@url)"), "https://u.example/d?a=1&b=\"2\"\t");
  EXPECT_EQ(query("string(//item[1]/title)"), "x\"y'z");
  // local-name() avoids the sparkle prefix, which is not registered for the query.
  EXPECT_EQ(query("string(//*[local-name()=\"enclosure\"][1]/@*[local-name()=\"edSignature\"])"), "ZWQ+/w==");
  EXPECT_EQ(query("count(//item)"), "2");
}

}  // namespace
}  // namespace tidewell::feeds
