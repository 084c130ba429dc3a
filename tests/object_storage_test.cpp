// The server program with its artifacts in the test gateway's bucket (the
// s3_gateway fixture), driven with curl: a publish, the latest release and
// its metadata, downloads by presigned redirect (followed, and expired) and
// proxied through the server (whole, ranges, 416, 304, a large one to a slow
// reader, counted as sent), and a delete; aria2c
// with several connections, an upload cut off halfway, and a gateway that
// stops and comes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "s3/client.h"
#include "support/curl.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/s3_gateway.h"
#include "support/server_program.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Answer = testing::CurlAnswer;

// Each test has its own data directory and its own prefix in a shared bucket. The server can be
// stopped and started again with other settings within a test, and keeps its database, key and
// releases, because the directory stays.
class ObjectStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto gateway = testing::S3GatewaySettings();
    if (!gateway) GTEST_SKIP() << "TW_S3_ENV is not set: no S3 gateway to test against";
    ASSERT_TRUE(gateway->contains("S3_ENDPOINT")) << "no S3_ENDPOINT in the TW_S3_ENV file";
    s3_ = *gateway;
    // The bucket is shared, and several tests expect no unfinished upload below their prefix,
    // which holds only if no other run uses the same one.
    prefix_ = testing::UniqueS3Prefix("server-test");
    key_ = testing::SeedFullKey(data());
  }

  [[nodiscard]] fs::path data() const { return dir_.Path() / "data"; }

  // The server's settings, the gateway's with overrides.
  std::vector<std::string> env(std::map<std::string, std::string> overrides) {
    // Reads port_ as it is now, so the port has to be set before env is called.
    std::vector<std::string> env = testing::ServerEnv(port_, data());
    for (const char* name : {"S3_ENDPOINT", "S3_REGION", "S3_BUCKET", "S3_ACCESS_KEY_ID", "S3_SECRET_ACCESS_KEY"}) {
      // try_emplace leaves an existing entry alone, so a caller's value wins: with S3_BUCKET
      // overridden as no-such-bucket, the gateway's bucket name is not used.
      overrides.try_emplace(name, s3_[name]);
    }
    overrides.try_emplace("ARTIFACT_STORE", "s3");
    overrides.try_emplace("S3_PREFIX", prefix_);
    for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
    return env;
  }

  void start(const std::string& download, const std::string& ttl, std::map<std::string, std::string> more = {}) {
    // The old server goes first, since the new one opens the same data directory and database.
    server_.reset();
    // A value for the same setting in more takes precedence over the two arguments.
    more.try_emplace("S3_DOWNLOAD", download);
    more.try_emplace("S3_PRESIGN_TTL", ttl);
    startWith(std::move(more));
  }

  // The server with the gateway's settings and more, on a port of its own.
  void startWith(const std::map<std::string, std::string>& more) {
    // Does not stop a running server first. The tests call it at their beginning; to replace a
    // server they use start.
    server_ = testing::StartServer(
        dir_.Path(),
        [&](int port) {
          // Has to come before env, which builds the server's address from port_.
          port_ = port;
          return env(more);
        },
        &port_);
  }

  // curl with args against url (a path of the server unless it has a scheme), with the key for the server.
  Answer curl(const std::string& args, const std::string& url) {
    // A presigned URL carries its own signature, so it is requested without the server's key. That
    // also keeps the key from being sent to the gateway.
    const bool own = !url.starts_with("http");
    return testing::Curl({.Args = args,
                          .URL = own ? "http://127.0.0.1:" + std::to_string(port_) + url : url,
                          .BearerKey = own ? key_ : ""});
  }

  void createProject() {
    // 201 means created, so this fits once per test. publish calls it itself, and tests that
    // upload in their own way call it directly.
    const Answer created =
        curl(R"(-X PUT -H 'Content-Type: application/json' --data '{"name":"Acme App"}')", "/api/v1/projects/acme-app");
    EXPECT_EQ(created.Status, 201) << created.Body;
  }

  // Creates the project and publishes bytes as version 1.0; the release id.
  std::string publish(const std::string& bytes) {
    createProject();
    // The form sends the last part of the path as the file name, which is why the object ends up
    // at acme-app/1.0/app.zip.
    const fs::path file = dir_.Write("build/app.zip", bytes);
    const Answer published =
        curl("-F version=1.0 -F 'artifact=@" + file.string() + "'", "/api/v1/projects/acme-app/releases");
    EXPECT_EQ(published.Status, 201) << published.Body;
    // The EXPECT above does not stop the test. The empty id tells the caller, who asserts on it.
    if (published.Status != 201) return "";
    EXPECT_EQ(published.JSON()["release"]["checksum_sha256"], base::Sha256Hex(bytes));
    return std::to_string(published.JSON()["release"]["id"].get<std::int64_t>());
  }

  // Speaks to the gateway directly, so what the tests find in the bucket does not rest on the
  // server's word.
  [[nodiscard]] base::Result<s3::Client> bucket() { return s3::Client::New(testing::S3GatewayOptions(s3_)); }

  [[nodiscard]] bool objectExists(const std::string& storagePath) {
    auto client = bucket();
    EXPECT_TRUE(client.has_value());
    // The path is the one below the server's artifact root. It is appended to the prefix as it is,
    // without a separator.
    return client && client->HeadObject(prefix_ + storagePath).has_value();
  }

  // Whether a multipart upload below the test's prefix showed up within 30 s.
  [[nodiscard]] static bool multipartUploadSeen(const s3::Client& client, const std::string& prefix) {
    // The short pause between listings matters: an upload of a few parts can be over quickly, and
    // the callers want to act while it runs.
    for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
      auto uploads = client.ListMultipartUploads(prefix);
      // A listing that failed counts as nothing seen yet and is tried again until the time is up.
      if (uploads && !uploads->empty()) return true;
    }
    return false;
  }

  // aria2c with eight connections fetches a release into the directory got and
  // checks its checksum itself; its exit status, and its log in *log.
  int aria2c(const std::string& id, const std::string& sha256, std::string* log) {
    const fs::path logFile = dir_.Path() / "aria2c.log";
    fs::remove(logFile);
    // The function runs twice in one test. With an app.zip left over, aria2c would save under
    // another name and the caller would check the old file.
    fs::remove_all(dir_.Path() / "got");
    // Pieces of at least 1 MiB let a file of some MiB use several connections. With a single try,
    // a refused connection fails the run instead of being retried quietly, and timeout ends a
    // hanging one with a failure status.
    const int status = testing::RunShell(
        "timeout 60 aria2c -q -x8 -s8 -k1M --checksum=sha-256=" + sha256 + " --header='Authorization: Bearer " + key_ +
        "' --connect-timeout=5 --timeout=20 --max-tries=1 --log-level=info --log=" + logFile.string() + " -d " +
        (dir_.Path() / "got").string() + " -o app.zip 'http://127.0.0.1:" + std::to_string(port_) +
        "/api/v1/releases/" + id + "/download'");
    *log = fs::exists(logFile) ? testing::ReadFile(logFile) : "";
    return status;
  }

  void expectCleanLog() {
    // This is the output of the current process alone, so a test that restarts the server calls
    // this before the restart.
    const std::string log = server_->Out();
    EXPECT_EQ(log.find("level=ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find(s3_["S3_SECRET_ACCESS_KEY"]), std::string::npos) << "the secret is never logged";
  }

  testing::TempDir dir_;
  std::map<std::string, std::string> s3_;
  std::string prefix_;
  std::string key_;
  int port_ = 0;
  // Declared last and so destroyed first, before the directory the server uses.
  std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(ObjectStorage, PublishesToTheBucketAndRedirectsDownloadsToPresignedURLs) {
  start("redirect", "5m");
  // Larger than one part: it goes up as a multipart upload.
  const std::string bytes = testing::UnrepeatedBytes((9 << 20) + 123, 0x9E3779B97F4A7C15ULL);
  const std::string id = publish(bytes);
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(objectExists("acme-app/1.0/app.zip"));
  // In this mode the local disk serves for staging at most: no project directory appears, and the
  // staging directory is empty again.
  EXPECT_FALSE(fs::exists(data() / "artifacts/acme-app"));
  EXPECT_TRUE(fs::is_empty(data() / "artifacts/.tmp"));

  const Answer latest = curl("", "/api/v1/projects/acme-app/releases/latest");
  ASSERT_EQ(latest.Status, 200) << latest.Body;
  // dump writes a JSON number as bare digits, which compare with the id kept as text.
  EXPECT_EQ(latest.JSON()["release"]["id"].dump(), id);
  const Answer metadata = curl("", "/api/v1/releases/" + id);
  ASSERT_EQ(metadata.Status, 200);
  EXPECT_EQ(metadata.JSON()["release"]["size_bytes"], bytes.size());

  // Without -L curl reports the redirect itself, so its headers can be checked.
  const Answer redirect = curl("", "/api/v1/releases/" + id + "/download");
  ASSERT_EQ(redirect.Status, 302) << redirect.Head;
  const std::string location = redirect.Header("Location");
  EXPECT_TRUE(location.starts_with(s3_["S3_ENDPOINT"] + "/")) << location;
  // The URL expires, so a stored copy of this redirect could send a client to an address that no
  // longer works.
  EXPECT_EQ(redirect.Header("Cache-Control"), "no-store, private, max-age=0") << redirect.Head;

  const Answer followed = curl("-L", "/api/v1/releases/" + id + "/download");
  ASSERT_EQ(followed.Status, 200) << followed.Head;
  EXPECT_EQ(base::Sha256Hex(followed.Body), base::Sha256Hex(bytes));
  // The gateway sends these headers on the followed request. The file name and type reach it
  // through the URL the server signed.
  EXPECT_EQ(followed.Header("Content-Disposition"), "attachment; filename=app.zip");
  EXPECT_EQ(followed.Header("Content-Type"), metadata.JSON()["release"]["content_type"]);

  const Answer missing = curl("", "/api/v1/releases/999/download");
  EXPECT_EQ(missing.Status, 404);
  // The restart below replaces the server and its output, so the log is checked now.
  expectCleanLog();

  // A URL that outlived its time is the gateway's to refuse.
  start("redirect", "1s");
  const Answer brief = curl("", "/api/v1/releases/" + id + "/download");
  ASSERT_EQ(brief.Status, 302);
  // Well past the one second the URL is valid for.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(curl("", brief.Header("Location")).Status, 403);
  // So is one whose signed overrides were changed.
  start("redirect", "5m");
  std::string tampered = curl("", "/api/v1/releases/" + id + "/download").Header("Location");
  const std::size_t name = tampered.find("app.zip");
  ASSERT_NE(name, std::string::npos) << tampered;
  tampered.replace(name, 7, "app.exe");
  EXPECT_EQ(curl("", tampered).Status, 403);

  const Answer deleted = curl("-X DELETE", "/api/v1/releases/" + id);
  EXPECT_EQ(deleted.Status, 204) << deleted.Body;
  // The row and the object go together, and the directory for pending deletions holds nothing
  // afterwards.
  EXPECT_FALSE(objectExists("acme-app/1.0/app.zip"));
  EXPECT_TRUE(fs::is_empty(data() / "artifacts/.deleting"));
  expectCleanLog();
}

TEST_F(ObjectStorage, ProxiesDownloadsWithRangesAndConditions) {
  start("proxy", "5m");
  // The ranges below are chosen for this size: 299990 is ten bytes before the end and 400000 lies
  // beyond it.
  const std::string bytes = testing::UnrepeatedBytes(300000, 0xD1B54A32D192ED03ULL);
  const std::string id = publish(bytes);
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(objectExists("acme-app/1.0/app.zip"));
  const std::string download = "/api/v1/releases/" + id + "/download";

  const Answer whole = curl("", download);
  ASSERT_EQ(whole.Status, 200) << whole.Head;
  EXPECT_EQ(base::Sha256Hex(whole.Body), base::Sha256Hex(bytes));
  EXPECT_EQ(whole.Header("Content-Disposition"), "attachment; filename=app.zip");
  const std::string lastModified = whole.Header("Last-Modified");
  // The date goes back in the conditional request below, which would prove nothing with an empty
  // value.
  ASSERT_FALSE(lastModified.empty()) << whole.Head;

  // Ranges include both ends, so 0-99 is 100 bytes, and an open range runs to the last byte. A 304
  // has no body.
  const struct {
    std::string name;
    std::string args;
    int status;
    std::string body;
  } cases[] = {
      {"first bytes", "-H 'Range: bytes=0-99'", 206, bytes.substr(0, 100)},
      {"a later range", "-H 'Range: bytes=299990-'", 206, bytes.substr(299990)},
      {"past the end", "-H 'Range: bytes=400000-'", 416, ""},
      {"unchanged", "-H 'If-Modified-Since: " + lastModified + "'", 304, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer got = curl(c.args, download);
    EXPECT_EQ(got.Status, c.status) << got.Head;
    // The 416 answer may explain itself in its body, so only its status is checked.
    if (c.status != 416) {
      EXPECT_TRUE(got.Body == c.body) << "bytes differ";
    }
  }
  expectCleanLog();
}

TEST_F(ObjectStorage, ProxiesALargeDownloadToASlowReaderAndCountsWhatWasSent) {
  // The short interval brings the counts into the database soon enough for the polling below.
  start("proxy", "5m", {{"DOWNLOAD_STATS_FLUSH_INTERVAL", "100ms"}});
  // Many times the server's buffer for one download.
  const std::string bytes = testing::UnrepeatedBytes(3 << 20, 0x5851F42D4C957F2DULL);
  const std::string id = publish(bytes);
  ASSERT_FALSE(id.empty());
  const std::string download = "/api/v1/releases/" + id + "/download";

  // 3 MiB at 2 MiB/s takes about a second and a half, so the server has to wait for its reader.
  const Answer whole = curl("--limit-rate 2M", download);
  ASSERT_EQ(whole.Status, 200) << whole.Head;
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(base::Sha256Hex(whole.Body), base::Sha256Hex(bytes));
  // The second MiB exactly: 1048576 to 2097151, both included, is 1048576 bytes.
  const Answer later = curl("--limit-rate 2M -H 'Range: bytes=1048576-2097151'", download);
  ASSERT_EQ(later.Status, 206) << later.Head;
  EXPECT_TRUE(later.Body == bytes.substr(1 << 20, 1 << 20)) << "bytes differ";

  // One download (the range resumes), and every byte that left.
  const auto expectedBytes = static_cast<std::int64_t>(bytes.size() + (1 << 20));
  nlohmann::json total;
  // The counts are written at intervals and not with the answer, so the test asks for up to about
  // 10 s. It waits for the bytes and checks the number of downloads afterwards.
  for (int i = 0; i < 100; ++i) {
    total = curl("", "/api/v1/projects/acme-app/stats").JSON()["total"];
    if (total["bytes"] == expectedBytes) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(total["downloads"], 1) << total.dump();
  EXPECT_EQ(total["bytes"], expectedBytes) << total.dump();
  expectCleanLog();
}

TEST_F(ObjectStorage, DoesNotStartWithoutItsBucket) {
  // No server is started through the fixture here, so the port that env reads is set by hand.
  port_ = testing::FreePort();
  // Each case changes one setting and leaves the others right, so the message can be traced to it.
  // Nothing is expected to listen on port 1.
  const struct {
    std::string name;
    std::map<std::string, std::string> overrides;
    std::string error;
  } cases[] = {
      {"unreachable",
       {{"S3_ENDPOINT", "http://127.0.0.1:1"}},
       "tidewell: create artifact storage: check S3 bucket " + s3_["S3_BUCKET"] + ": "},
      {"no such bucket", {{"S3_BUCKET", "no-such-bucket"}}, "check S3 bucket no-such-bucket: "},
      {"wrong secret", {{"S3_SECRET_ACCESS_KEY", "wrong-secret"}}, "access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ChildProcess server("server", dir_.Path(), env(c.overrides));
    // The server has to end by itself; no signal is sent.
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Err().find(c.error), std::string::npos) << server.Err();
    // An error message may name the bucket, but neither the secret given in the last case nor the
    // real one.
    EXPECT_EQ(server.Err().find("wrong-secret"), std::string::npos);
    EXPECT_EQ(server.Err().find(s3_["S3_SECRET_ACCESS_KEY"]), std::string::npos);
  }
}

TEST_F(ObjectStorage, MigrateMovesLocalArtifactsIntoTheBucket) {
  // Published to local disk first.
  startWith({{"ARTIFACT_STORE", "local"}});
  const std::string bytes = testing::UnrepeatedBytes(200000, 0x9E3779B97F4A7C15ULL);
  const std::string id = publish(bytes);
  ASSERT_FALSE(id.empty());
  // The migration works on the same database and files, so the server is stopped before it runs.
  server_.reset();
  // Shows that the object found later was put there by the migration.
  EXPECT_FALSE(objectExists("acme-app/1.0/app.zip"));

  const std::vector<std::string> moveEnv = env({{"S3_DOWNLOAD", "proxy"}});
  // Run against the local store, the command has to refuse with a message and not copy anything.
  const testing::Outcome wrongStore =
      testing::RunProgram("migrate", dir_.Path(), env({{"ARTIFACT_STORE", "local"}}), {"--move-to-s3"});
  EXPECT_EQ(wrongStore.status, 1);
  EXPECT_EQ(wrongStore.err, "tidewell migrate: --move-to-s3 requires ARTIFACT_STORE=s3 and the S3 settings\n");

  const testing::Outcome first = testing::RunProgram("migrate", dir_.Path(), moveEnv, {"--move-to-s3"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "artifacts of 1 releases in bucket " + s3_["S3_BUCKET"] + ": 1 copied, 0 already there\n");
  EXPECT_TRUE(objectExists("acme-app/1.0/app.zip"));
  // A second run finds the object and copies nothing, so repeating the command is harmless to what
  // was moved.
  const testing::Outcome again = testing::RunProgram("migrate", dir_.Path(), moveEnv, {"--move-to-s3"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "artifacts of 1 releases in bucket " + s3_["S3_BUCKET"] + ": 0 copied, 1 already there\n");

  // The bucket serves it now, also once the local file is gone.
  fs::remove(data() / "artifacts/acme-app/1.0/app.zip");
  start("proxy", "5m");
  const Answer download = curl("", "/api/v1/releases/" + id + "/download");
  ASSERT_EQ(download.Status, 200) << download.Head;
  EXPECT_EQ(base::Sha256Hex(download.Body), base::Sha256Hex(bytes));
  expectCleanLog();
}

TEST_F(ObjectStorage, AMoveKilledInTheMiddleOfACopyFinishesWhenRunAgain) {
  startWith({{"ARTIFACT_STORE", "local"}});
  createProject();
  // Several multipart copies, so that the kill lands in the middle of one.
  std::map<std::string, std::string> sums;
  for (const std::string version : {"1", "2", "3", "4"}) {
    // The version's character goes into the seed, so each release has its own bytes, and an object
    // stored under the wrong path would show in its checksum. Each one is 12 MiB, enough for a
    // copy in several parts.
    const std::string bytes = testing::UnrepeatedBytes(12 << 20, 0xC2B2AE3D27D4EB4FULL + version[0]);
    const fs::path file = dir_.Write("build/app.zip", bytes);
    const Answer published =
        curl("-F version=" + version + " -F 'artifact=@" + file.string() + "'", "/api/v1/projects/acme-app/releases");
    ASSERT_EQ(published.Status, 201) << published.Body;
    // Keyed by the path below the prefix, for the check of the objects at the end.
    sums["acme-app/" + version + "/app.zip"] = base::Sha256Hex(bytes);
  }
  server_.reset();

  auto client = bucket();
  ASSERT_TRUE(client.has_value());
  const std::vector<std::string> moveEnv = env({});
  {
    testing::ChildProcess move("migrate", dir_.Path(), moveEnv, {"--move-to-s3"});
    // The kill waits for an unfinished upload at the gateway and not for a fixed time, which would
    // depend on the machine's speed.
    ASSERT_TRUE(multipartUploadSeen(*client, prefix_)) << "no multipart copy was seen in progress: " << move.Err();
    // SIGKILL cannot be handled, so the program gets no chance to tidy up, and its open upload
    // stays at the gateway.
    move.Signal(SIGKILL);
    // The first run must be over before the second one starts on the same data.
    move.Wait();
  }

  const testing::Outcome again = testing::RunProgram("migrate", dir_.Path(), moveEnv, {"--move-to-s3"});
  ASSERT_EQ(again.status, 0) << again.err;
  // How many copies were complete at the kill varies, so the total is fixed here and the split is
  // not.
  EXPECT_TRUE(again.out.starts_with("artifacts of 4 releases in bucket " + s3_["S3_BUCKET"] + ": ")) << again.out;
  // At least the interrupted copy was still to be done.
  EXPECT_EQ(again.out.find(": 0 copied"), std::string::npos) << again.out;
  for (const auto& [path, sum] : sums) {
    SCOPED_TRACE(path);
    base::Sha256 digest;
    // The object is hashed chunk by chunk as it arrives. The nullopt asks for all of it and not a
    // range.
    auto got = client->GetObject(prefix_ + path, std::nullopt, [&](std::string_view chunk) -> base::Result<void> {
      digest.Update(chunk);
      return {};
    });
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(digest.FinishHex(), sum);
  }
  // The second run also has to remove the parts that the killed one left at the gateway.
  auto uploads = client->ListMultipartUploads(prefix_);
  ASSERT_TRUE(uploads.has_value());
  EXPECT_TRUE(uploads->empty()) << "the killed copy's parts are gone";
}

TEST_F(ObjectStorage, Aria2cDownloadsThroughTheServerWithEightConnectionsAndAChecksum) {
  start("proxy", "5m");
  // Several 1 MiB pieces, each a range of its own.
  const std::string bytes = testing::UnrepeatedBytes((6 << 20) + 4321, 0xA0761D6478BD642FULL);
  const std::string sha256 = base::Sha256Hex(bytes);
  const std::string id = publish(bytes);
  ASSERT_FALSE(id.empty());
  // aria2c sends its headers, the key among them, on to where it is
  // redirected: it gets the bytes through the server in redirect mode too,
  // while curl (which drops the key on the way) is still redirected.
  for (const std::string download : {"proxy", "redirect"}) {
    SCOPED_TRACE(download);
    if (download == "redirect") {
      start(download, "5m");
      // Shows that redirect mode is really on, so that the aria2c run below tests the exception.
      EXPECT_EQ(curl("", "/api/v1/releases/" + id + "/download").Status, 302);
    }
    std::string log;
    EXPECT_EQ(aria2c(id, sha256, &log), 0) << log;
    EXPECT_EQ(base::Sha256Hex(testing::ReadFile(dir_.Path() / "got/app.zip")), sha256);
    // aria2c would note a followed redirect in its log. A matching checksum alone would not tell
    // the two ways apart.
    EXPECT_EQ(log.find("Redirecting to"), std::string::npos) << "the server serves the bytes itself";
    // Inside the loop, because each pass has a server process with an output of its own.
    expectCleanLog();
  }
}

TEST_F(ObjectStorage, AnUploadCutOffHalfwayLeavesNothingBehind) {
  start("redirect", "5m");
  createProject();
  const std::string bytes = testing::UnrepeatedBytes((12 << 20) + 77, 0xE7037ED1A0B428DBULL);
  const std::string boundary = "cutoff-boundary-7f3a";
  // Built by hand, since the test has to stop in the middle of a request that is otherwise well
  // formed.
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"version\"\r\n\r\n1.0\r\n--" +
                           boundary +
                           "\r\nContent-Disposition: form-data; name=\"artifact\"; filename=\"app.zip\"\r\n"
                           "Content-Type: application/zip\r\n\r\n" +
                           bytes + "\r\n--" + boundary + "--\r\n";
  {
    // The block ends the client's life with half of the announced body unsent.
    testing::HttpClient client(port_);
    const std::string head =
        "POST /api/v1/projects/acme-app/releases HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer " +
        key_ + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // Content-Length announces the whole body. Half of it, about 6 MiB, ends inside the artifact,
    // after the version field has arrived complete.
    ASSERT_TRUE(client.Send(head + body.substr(0, body.size() / 2)).has_value());
    // Long enough for the server to spool what it got.
    std::this_thread::sleep_for(1500ms);
  }

  auto gateway = bucket();
  ASSERT_TRUE(gateway.has_value());
  // True once the local staging directory is empty and the gateway lists no open upload. A listing
  // that failed does not count as clean.
  const auto clean = [&] {
    const auto uploads = gateway->ListMultipartUploads(prefix_);
    return fs::is_empty(data() / "artifacts/.tmp") && uploads && uploads->empty();
  };
  // The clean-up follows the lost connection at some later moment, so the test polls. The checks
  // after the loop repeat both conditions one by one, so a failure names the one that did not
  // hold.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!clean() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::is_empty(data() / "artifacts/.tmp")) << "a staging file stays";
  const auto uploads = gateway->ListMultipartUploads(prefix_);
  ASSERT_TRUE(uploads.has_value()) << uploads.error().Message();
  EXPECT_TRUE(uploads->empty()) << uploads->front().Key;
  EXPECT_FALSE(objectExists("acme-app/1.0/app.zip"));
  std::string rows;
  // No release may exist in the database for an upload that did not finish.
  ASSERT_EQ(
      testing::RunShell("sqlite3 '" + (data() / "db.sqlite").string() + "' 'SELECT COUNT(*) FROM releases'", &rows), 0)
      << rows;
  EXPECT_EQ(rows, "0\n");
}

TEST_F(ObjectStorage, AServerKilledInTheMiddleOfAMultipartUploadCleansUpAtItsNextStart) {
  start("redirect", "5m");
  createProject();
  // 48 MiB keep the upload to the gateway going long enough to be seen and interrupted.
  const std::string bytes = testing::UnrepeatedBytes(48 << 20, 0x8EBC6AF09C88C6E3ULL);
  const fs::path file = dir_.Write("build/app.zip", bytes);
  auto gateway = bucket();
  ASSERT_TRUE(gateway.has_value());
  // The upload runs in the background; the server dies once its parts go to the gateway.
  const std::string publish = "curl -sS --max-time 60 -o /dev/null -H 'Authorization: Bearer " + key_ +
                              "' -F version=1.0 -F 'artifact=@" + file.string() +
                              "' http://127.0.0.1:" + std::to_string(port_) + "/api/v1/projects/acme-app/releases";
  // The command's result is dropped, as curl is bound to fail when the server dies under it. The
  // thread uses the string publish by reference and has to be joined before that goes away.
  std::thread client([&] { (void)testing::RunShell(publish); });
  const bool caught = multipartUploadSeen(*gateway, prefix_);
  // If no upload was seen the server stays up, and curl ends by itself, after 60 s at the latest.
  if (caught) server_->Signal(SIGKILL);
  // Comes before the assertion below: a failed ASSERT returns from the test, and destroying a
  // thread that is not joined would end the whole program.
  client.join();
  ASSERT_TRUE(caught) << "no multipart upload was seen in progress: " << server_->Err();
  // The old process must be gone before a new server takes over its data directory.
  server_->Wait();
  EXPECT_TRUE(objectExists("acme-app/1.0/app.zip")) << "the killed upload's claim is there";

  start("redirect", "5m");
  // The removal is awaited in the log before the bucket is looked at.
  EXPECT_TRUE(server_->WaitForOutput("interrupted upload removed from the bucket")) << server_->Out();
  EXPECT_FALSE(objectExists("acme-app/1.0/app.zip"));
  const auto uploads = gateway->ListMultipartUploads(prefix_);
  ASSERT_TRUE(uploads.has_value());
  EXPECT_TRUE(uploads->empty()) << uploads->front().Key;
  EXPECT_TRUE(fs::is_empty(data() / "artifacts/.tmp"));
  // The path is free again.
  const Answer published =
      curl("-F version=1.0 -F 'artifact=@" + file.string() + "'", "/api/v1/projects/acme-app/releases");
  ASSERT_EQ(published.Status, 201) << published.Body;
  EXPECT_EQ(curl("-X DELETE", "/api/v1/releases/" + published.JSON()["release"]["id"].dump()).Status, 204);
}

// A Ceph cluster of the test's own, stopped however the test ends.
class OwnCluster {
 public:
  explicit OwnCluster(fs::path dir) : dir_(std::move(dir)) {
    // exec: the script's watcher then outlives only this test program.
    std::string out;
    // The script's path is relative, so the tests have to run from the directory that holds
    // scripts.
    up_ = testing::RunShell("exec scripts/ceph-up " + dir_.string(), &out) == 0;
    // The output is kept for a failed start, where the test prints it.
    if (!up_) out_ = out;
  }
  // Runs after a failed start too, to take down what did come up.
  ~OwnCluster() { (void)testing::RunShell("scripts/ceph-down " + dir_.string()); }
  // A copy would stop the cluster a second time, while the other object still relies on it.
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

  [[nodiscard]] bool Up() const { return up_; }
  [[nodiscard]] const std::string& Out() const { return out_; }
  // The action is handed to the script, start or stop in the test below; true means that the
  // script succeeded.
  [[nodiscard]] bool Gateway(const std::string& action) const {
    return testing::RunShell("scripts/ceph-gateway " + action + " " + dir_.string()) == 0;
  }
  [[nodiscard]] fs::path EnvFile() const { return dir_ / "env"; }

 private:
  fs::path dir_;
  bool up_ = false;
  std::string out_;
};

TEST_F(ObjectStorage, AnswersBadGatewayWhileTheGatewayIsDownAndRecovers) {
  // Its own cluster: the shared one serves the other tests meanwhile.
  const OwnCluster cluster(dir_.Path() / "ceph");
  ASSERT_TRUE(cluster.Up()) << cluster.Out();
  // Replaces the shared gateway's settings before the server starts, so the server and the direct
  // client both use this cluster.
  s3_ = testing::S3GatewaySettings(cluster.EnvFile());
  ASSERT_TRUE(s3_.contains("S3_ENDPOINT"));
  start("proxy", "5m");
  const std::string bytes = testing::UnrepeatedBytes(500000, 0x8EBC6AF09C88C6E3ULL);
  const std::string id = publish(bytes);
  ASSERT_FALSE(id.empty());
  const std::string download = "/api/v1/releases/" + id + "/download";
  // Shows that downloads work before the gateway stops, so the failure below is due to the stop.
  ASSERT_EQ(curl("", download).Status, 200);

  ASSERT_TRUE(cluster.Gateway("stop"));
  const auto before = std::chrono::steady_clock::now();
  // curl's own limit lies above the 15 s checked below, so an answer that is merely slow shows up
  // as slow and not as a failed transfer.
  const Answer down = curl("--max-time 20", download);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
  EXPECT_EQ(down.Status, 502) << down.Head;
  EXPECT_EQ(down.Body, "{\"error\":\"artifact storage unavailable\"}\n");

  ASSERT_TRUE(cluster.Gateway("start"));
  // The same server process answers again, without a restart.
  const Answer again = curl("", download);
  ASSERT_EQ(again.Status, 200) << again.Head;
  EXPECT_EQ(base::Sha256Hex(again.Body), base::Sha256Hex(bytes));
}

}  // namespace
}  // namespace tidewell
