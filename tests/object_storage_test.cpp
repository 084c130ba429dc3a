// The server program with its artifacts in the test gateway's bucket (the
// s3_gateway fixture), driven with curl: a publish, the latest release and
// its metadata, downloads by presigned redirect (followed, and expired) and
// proxied through the server (whole, ranges, 416, 304), and a delete.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "support/process.h"
#include "support/s3_gateway.h"
#include "support/server_program.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
  int Status = 0;
  std::string Head;
  std::string Body;
  [[nodiscard]] nlohmann::json JSON() const { return nlohmann::json::parse(Body); }
  // The value of a header of the last answer (curl -L writes every hop's).
  [[nodiscard]] std::string Header(const std::string& name) const {
    std::string value;
    std::size_t pos = 0;
    const std::string lowered = [&] {
      std::string out = Head;
      for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return out;
    }();
    std::string want = "\n" + name + ":";
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while ((pos = lowered.find(want, pos)) != std::string::npos) {
      pos += want.size();
      const std::size_t end = Head.find('\r', pos);
      value = Head.substr(pos, end - pos);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    }
    return value;
  }
};

class ObjectStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto gateway = testing::S3GatewaySettings();
    if (!gateway) GTEST_SKIP() << "TW_S3_ENV is not set: no S3 gateway to test against";
    ASSERT_TRUE(gateway->contains("S3_ENDPOINT")) << "no S3_ENDPOINT in the TW_S3_ENV file";
    s3_ = *gateway;
    prefix_ = testing::UniqueS3Prefix("server-test");
    key_ = testing::SeedFullKey(data());
  }

  [[nodiscard]] fs::path data() const { return dir_.Path() / "data"; }

  // The server's settings, the gateway's with overrides.
  std::vector<std::string> env(std::map<std::string, std::string> overrides) {
    std::vector<std::string> env = testing::ServerEnv(port_, data());
    for (const char* name : {"S3_ENDPOINT", "S3_REGION", "S3_BUCKET", "S3_ACCESS_KEY_ID", "S3_SECRET_ACCESS_KEY"}) {
      overrides.try_emplace(name, s3_[name]);
    }
    overrides.try_emplace("ARTIFACT_STORE", "s3");
    overrides.try_emplace("S3_PREFIX", prefix_);
    for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
    return env;
  }

  void start(const std::string& download, const std::string& ttl) {
    server_.reset();
    port_ = testing::FreePort();
    server_ = std::make_unique<testing::ChildProcess>("server", dir_.Path(),
                                                      env({{"S3_DOWNLOAD", download}, {"S3_PRESIGN_TTL", ttl}}));
    ASSERT_TRUE(server_->WaitForOutput("starting server")) << server_->Err();
    ASSERT_TRUE(testing::WaitUntilListening(port_)) << "server does not listen";
  }

  // curl with args against url (a path of the server unless it has a scheme), with the key for the server.
  Answer curl(const std::string& args, const std::string& url) {
    const fs::path body = dir_.Path() / "answer";
    const fs::path head = dir_.Path() / "head";
    fs::remove(body);
    fs::remove(head);
    const bool own = !url.starts_with("http");
    std::string out;
    const int status = testing::RunShell(
        "curl -sS --max-time 60 " + (own ? "-H 'Authorization: Bearer " + key_ + "' " : std::string()) + "-D " +
            head.string() + " -o " + body.string() + " -w '%{http_code}' " + args + " '" +
            (own ? "http://127.0.0.1:" + std::to_string(port_) : std::string()) + url + "'",
        &out);
    if (status != 0) throw std::runtime_error("curl failed: " + out);
    return {std::stoi(out), fs::exists(head) ? testing::ReadFile(head) : "",
            fs::exists(body) ? testing::ReadFile(body) : ""};
  }

  // Creates the project and publishes bytes as version 1.0; the release id.
  std::string publish(const std::string& bytes) {
    const Answer created =
        curl(R"(-X PUT -H 'Content-Type: application/json' --data '{"name":"Acme App"}')", "/api/v1/projects/acme-app");
    EXPECT_EQ(created.Status, 201) << created.Body;
    const fs::path file = dir_.Write("build/app.zip", bytes);
    const Answer published =
        curl("-F version=1.0 -F 'artifact=@" + file.string() + "'", "/api/v1/projects/acme-app/releases");
    EXPECT_EQ(published.Status, 201) << published.Body;
    if (published.Status != 201) return "";
    EXPECT_EQ(published.JSON()["release"]["checksum_sha256"], base::Sha256Hex(bytes));
    return std::to_string(published.JSON()["release"]["id"].get<std::int64_t>());
  }

  [[nodiscard]] bool objectExists(const std::string& storagePath) {
    auto client = s3::Client::New({.Endpoint = s3_["S3_ENDPOINT"],
                                   .Region = s3_["S3_REGION"],
                                   .Bucket = s3_["S3_BUCKET"],
                                   .AccessKeyID = s3_["S3_ACCESS_KEY_ID"],
                                   .Secret = s3_["S3_SECRET_ACCESS_KEY"]});
    EXPECT_TRUE(client.has_value());
    return client && client->HeadObject(prefix_ + storagePath).has_value();
  }

  void expectCleanLog() {
    const std::string log = server_->Out();
    EXPECT_EQ(log.find("level=ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find(s3_["S3_SECRET_ACCESS_KEY"]), std::string::npos) << "the secret is never logged";
  }

  testing::TempDir dir_;
  std::map<std::string, std::string> s3_;
  std::string prefix_;
  std::string key_;
  int port_ = 0;
  std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(ObjectStorage, PublishesToTheBucketAndRedirectsDownloadsToPresignedURLs) {
  start("redirect", "5m");
  // Larger than one part: it goes up as a multipart upload.
  const std::string bytes = testing::UnrepeatedBytes((9 << 20) + 123, 0x9E3779B97F4A7C15ULL);
  const std::string id = publish(bytes);
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(objectExists("acme-app/1.0/app.zip"));
  EXPECT_FALSE(fs::exists(data() / "artifacts/acme-app"));
  EXPECT_TRUE(fs::is_empty(data() / "artifacts/.tmp"));

  const Answer latest = curl("", "/api/v1/projects/acme-app/releases/latest");
  ASSERT_EQ(latest.Status, 200) << latest.Body;
  EXPECT_EQ(latest.JSON()["release"]["id"].dump(), id);
  const Answer metadata = curl("", "/api/v1/releases/" + id);
  ASSERT_EQ(metadata.Status, 200);
  EXPECT_EQ(metadata.JSON()["release"]["size_bytes"], bytes.size());

  const Answer redirect = curl("", "/api/v1/releases/" + id + "/download");
  ASSERT_EQ(redirect.Status, 302) << redirect.Head;
  const std::string location = redirect.Header("Location");
  EXPECT_TRUE(location.starts_with(s3_["S3_ENDPOINT"] + "/")) << location;
  EXPECT_EQ(redirect.Header("Cache-Control"), "no-store, private, max-age=0") << redirect.Head;

  const Answer followed = curl("-L", "/api/v1/releases/" + id + "/download");
  ASSERT_EQ(followed.Status, 200) << followed.Head;
  EXPECT_EQ(base::Sha256Hex(followed.Body), base::Sha256Hex(bytes));
  EXPECT_EQ(followed.Header("Content-Disposition"), "attachment; filename=app.zip");
  EXPECT_EQ(followed.Header("Content-Type"), metadata.JSON()["release"]["content_type"]);

  const Answer missing = curl("", "/api/v1/releases/999/download");
  EXPECT_EQ(missing.Status, 404);
  expectCleanLog();

  // A URL that outlived its time is the gateway's to refuse.
  start("redirect", "1s");
  const Answer brief = curl("", "/api/v1/releases/" + id + "/download");
  ASSERT_EQ(brief.Status, 302);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(curl("", brief.Header("Location")).Status, 403);

  const Answer deleted = curl("-X DELETE", "/api/v1/releases/" + id);
  EXPECT_EQ(deleted.Status, 204) << deleted.Body;
  EXPECT_FALSE(objectExists("acme-app/1.0/app.zip"));
  EXPECT_TRUE(fs::is_empty(data() / "artifacts/.deleting"));
  expectCleanLog();
}

TEST_F(ObjectStorage, ProxiesDownloadsWithRangesAndConditions) {
  start("proxy", "5m");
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
  ASSERT_FALSE(lastModified.empty()) << whole.Head;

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
    if (c.status != 416) {
      EXPECT_TRUE(got.Body == c.body) << "bytes differ";
    }
  }
  expectCleanLog();
}

TEST_F(ObjectStorage, DoesNotStartWithoutItsBucket) {
  port_ = testing::FreePort();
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
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Err().find(c.error), std::string::npos) << server.Err();
    EXPECT_EQ(server.Err().find("wrong-secret"), std::string::npos);
    EXPECT_EQ(server.Err().find(s3_["S3_SECRET_ACCESS_KEY"]), std::string::npos);
  }
}

TEST_F(ObjectStorage, MigrateMovesLocalArtifactsIntoTheBucket) {
  // Published to local disk first.
  port_ = testing::FreePort();
  server_ = std::make_unique<testing::ChildProcess>("server", dir_.Path(), env({{"ARTIFACT_STORE", "local"}}));
  ASSERT_TRUE(server_->WaitForOutput("starting server")) << server_->Err();
  ASSERT_TRUE(testing::WaitUntilListening(port_));
  const std::string bytes = testing::UnrepeatedBytes(200000, 0x9E3779B97F4A7C15ULL);
  const std::string id = publish(bytes);
  ASSERT_FALSE(id.empty());
  server_.reset();
  EXPECT_FALSE(objectExists("acme-app/1.0/app.zip"));

  const std::vector<std::string> moveEnv = env({{"S3_DOWNLOAD", "proxy"}});
  const testing::Outcome wrongStore =
      testing::RunProgram("migrate", dir_.Path(), env({{"ARTIFACT_STORE", "local"}}), {"--move-to-s3"});
  EXPECT_EQ(wrongStore.status, 1);
  EXPECT_EQ(wrongStore.err, "tidewell migrate: --move-to-s3 requires ARTIFACT_STORE=s3 and the S3 settings\n");

  const testing::Outcome first = testing::RunProgram("migrate", dir_.Path(), moveEnv, {"--move-to-s3"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "artifacts of 1 releases in bucket " + s3_["S3_BUCKET"] + ": 1 copied, 0 already there\n");
  EXPECT_TRUE(objectExists("acme-app/1.0/app.zip"));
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

}  // namespace
}  // namespace tidewell
