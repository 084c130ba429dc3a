// Real download clients (curl, aria2c) against the server program: bearer
// keys, byte ranges, resumed and conditional downloads, and parallel ranged
// downloads checked against the release's checksum.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "apikeys/service.h"
#include "base/crypto.h"
#include "db/database.h"
#include "db/migrate.h"
#include "db/store.h"
#include "releases/service.h"
#include "storage/local_store.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/readers.h"
#include "support/server_program.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// The source tree's path, set by the build; seed finds the migrations below it.
const std::string kSource = TW_SOURCE_DIR;
const base::Context ctx = base::Context::Background();

// Bytes that do not repeat within the artifact, so a piece in the wrong place shows.
std::string artifactBytes(std::size_t n) {
  std::string data(n, '\0');
  // The start value is fixed, so every run gets the same bytes. It must not be zero: the xorshift
  // steps below would then yield zeros forever.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each byte is the top eight bits of the 64-bit state.
    c = static_cast<char>(x >> 56);
  }
  return data;
}

// What the seeding left in the database, for the client to ask for.
struct Seeded {
  std::string RawKey;
  std::int64_t ReleaseID = 0;
  // Kept so that the tests can compare downloads byte for byte and compute the expected checksum.
  std::string Data;
};

// A project "acme", a download key and one release of data, written through the
// services into the data directory the server will open; its update time is pinned.
Seeded seed(const fs::path& dataDir, std::string data) {
  // Each step's error becomes an exception, as a function that returns a value cannot use ASSERT.
  // Thrown out of SetUp, it fails the test with the message.
  auto opened = db::Open(ctx, (dataDir / "db.sqlite").string());
  if (!opened) throw std::runtime_error(opened.error().Message());
  // The tables must exist before the services below write to them.
  if (auto migrated = db::Migrate(ctx, **opened, kSource + "/migrations"); !migrated) {
    throw std::runtime_error(migrated.error().Message());
  }
  // The store takes over the open database; opened is not to be used after this.
  db::Store store = db::NewStore(std::move(*opened));
  auto project = store.Projects.Create(ctx, {"Acme", "acme", ""});
  if (!project) throw std::runtime_error(project.error().Message());

  apikeys::CreateParams key;
  key.Name = "client";
  key.ScopeMode = {db::ScopeMode::AllProjects};
  // Download is the only permission set here, so the tests also show that it is enough for reading
  // the latest release's metadata.
  key.CanDownload = true;
  auto created = apikeys::NewService(store).Create(ctx, key, {});
  if (!created) throw std::runtime_error(created.error().Message());

  auto artifacts = storage::NewLocal((dataDir / "artifacts").string());
  if (!artifacts) throw std::runtime_error(artifacts.error().Message());
  releases::UploadParams upload;
  upload.ProjectID = project->ID;
  upload.Version = "1.0";
  upload.OriginalFilename = "acme-1.0.bin";
  upload.Reader = std::make_unique<testing::StringReader>(data, 1 << 20);
  auto uploaded = releases::NewService(store, std::make_shared<storage::LocalStore>(std::move(*artifacts)))
                      .Upload(ctx, std::move(upload));
  if (!uploaded) throw std::runtime_error(uploaded.error().Message());
  // The upload leaves a time of its own, so it is overwritten directly in the database. The
  // conditional requests in the curl test depend on this exact value.
  if (auto pinned = store.DB->ExecContext(ctx, "UPDATE releases SET updated_at = '2025-03-01T09:30:00Z'"); !pinned) {
    throw std::runtime_error(pinned.error().Message());
  }
  // Closed before the server opens the same database file.
  store.Close();
  // data is moved only here, after the upload has read it.
  return {created->RawKey, uploaded->Release.ID, std::move(data)};
}

class ClientDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // 8 MiB, which aria2c can split into eight pieces of 1 MiB. Seeding has to be done before the
    // server starts on the directory.
    seeded_ = seed(dir_.Path() / "data", artifactBytes(8 << 20));
    server_ = testing::StartServer(
        dir_.Path(),
        [&](int port) {
          auto env = testing::ServerEnv(port, dir_.Path() / "data");
          // Parallel clients send many requests in a burst.
          env.push_back("APP_CLIENT_RATE_LIMIT_BURST=1000");
          return env;
        },
        &port_);
  }

  [[nodiscard]] std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  [[nodiscard]] std::string DownloadURL() const {
    return URL("/api/v1/releases/" + std::to_string(seeded_.ReleaseID) + "/download");
  }
  [[nodiscard]] std::string Curl() const {
    // The start of a shell command: callers append options and the URL. The header is in single
    // quotes because it contains spaces.
    return "curl -sS --max-time 30 -H 'Authorization: Bearer " + seeded_.RawKey + "'";
  }

  testing::TempDir dir_;
  Seeded seeded_;
  int port_ = 0;
  std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(ClientDownloads, CurlReadsMetadataRangesResumesAndRevalidates) {
  std::string out;
  // With -f curl exits with an error for statuses of 400 and above, so the exit code covers the
  // HTTP status too.
  ASSERT_EQ(testing::RunShell(Curl() + " -f " + URL("/api/v1/projects/acme/releases/latest"), &out), 0) << out;
  EXPECT_NE(out.find("\"checksum_sha256\":\"" + base::Sha256Hex(seeded_.Data) + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"download_url\":\"/api/v1/releases/" + std::to_string(seeded_.ReleaseID) + "/download\""),
            std::string::npos);

  const fs::path first = dir_.Path() / "first100";
  // Both ends of a byte range are included, so 0-99 is 100 bytes.
  ASSERT_EQ(testing::RunShell(Curl() + " -f -r 0-99 -o " + first.string() + " " + DownloadURL(), &out), 0) << out;
  EXPECT_EQ(testing::ReadFile(first), seeded_.Data.substr(0, 100));

  // An interrupted download: part of the file is on disk already.
  const fs::path resumed = dir_.Path() / "resumed.bin";
  // 3145745 bytes, deliberately not a whole number of MiB. With -C - curl takes the offset from
  // the file's size and asks for the rest from byte 3145745 on.
  dir_.Write("resumed.bin", seeded_.Data.substr(0, (3 << 20) + 17));
  ASSERT_EQ(testing::RunShell(Curl() + " -f -C - -o " + resumed.string() + " -w '%{http_code}' " + DownloadURL(), &out),
            0)
      << out;
  // 206 shows that the server sent only the remaining part; the comparison below shows that it was
  // joined at the right place.
  EXPECT_EQ(out, "206");
  EXPECT_TRUE(testing::ReadFile(resumed) == seeded_.Data) << "resumed file differs";

  // -z with a date sends If-Modified-Since. The pinned update time itself gives 304, as nothing is
  // newer, while a date one day earlier gives 200.
  const std::string conditional = Curl() + " -o /dev/null -w '%{http_code}' -z ";
  ASSERT_EQ(testing::RunShell(conditional + "'Sat, 01 Mar 2025 09:30:00 GMT' " + DownloadURL(), &out), 0);
  EXPECT_EQ(out, "304");
  ASSERT_EQ(testing::RunShell(conditional + "'Fri, 28 Feb 2025 09:30:00 GMT' " + DownloadURL(), &out), 0);
  EXPECT_EQ(out, "200");

  // Curl() is not used here because it would add the key. -D - writes the headers to standard
  // output, line ends included, so the status line must be at position 0.
  ASSERT_EQ(testing::RunShell("curl -sS --max-time 30 -o /dev/null -D - " + DownloadURL(), &out), 0);
  EXPECT_EQ(out.rfind("HTTP/1.1 401 ", 0), 0u) << out;
  EXPECT_NE(out.find("WWW-Authenticate: Bearer realm=\"tidewell\"\r\n"), std::string::npos) << out;
}

// aria2c checks the sum itself and exits with an error if it differs. -k1M lets it cut pieces as
// small as 1 MiB, --max-tries=1 keeps a retry from hiding a failed request, and --no-conf shuts
// out the user's own settings.
TEST_F(ClientDownloads, Aria2DownloadsInEightParallelRangesAndVerifiesTheChecksum) {
  std::string out;
  const int status = testing::RunShell(
      "timeout 60 aria2c -x8 -s8 -k1M --checksum=sha-256=" + base::Sha256Hex(seeded_.Data) +
          " --header='Authorization: Bearer " + seeded_.RawKey + "' -d " + dir_.Path().string() +
          " -o aria.bin --file-allocation=none --max-tries=1 --console-log-level=warn --summary-interval=0 "
          "--no-conf " +
          DownloadURL(),
      &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(testing::ReadFile(dir_.Path() / "aria.bin") == seeded_.Data) << "downloaded file differs";

  // The pieces came as separate ranged answers.
  const std::string log = server_->Out();
  std::size_t ranged = 0;
  // Each search starts one past the last match, so every logged 206 counts once.
  for (std::size_t at = log.find("status=206"); at != std::string::npos; at = log.find("status=206", at + 1)) ++ranged;
  // Two is enough to prove a split download; how many requests the pieces take is up to aria2c.
  EXPECT_GE(ranged, 2u) << log;
}

}  // namespace
}  // namespace tidewell
