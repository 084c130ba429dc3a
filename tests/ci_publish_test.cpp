// A build pipeline's session against the server program, with curl as a CI
// step runs it: the project by PUT, a publish and its retry, a checksum that
// does not match, the list, withdraw and restore moving the latest release,
// and a delete that takes the file with the row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/server_program.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

struct Answer {
  int Status = 0;
  std::string Body;
  // Parses anew on each call and throws if the body is not JSON, as with the empty body of a 204.
  [[nodiscard]] nlohmann::json JSON() const { return nlohmann::json::parse(Body); }
};

class CIPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key is seeded before the server starts on the same data directory.
    key_ = testing::SeedFullKey(data());
    server_ = testing::StartServer(
        dir_.Path(), [&](int port) { return testing::ServerEnv(port, data()); }, &port_);
  }

  [[nodiscard]] fs::path data() const { return dir_.Path() / "data"; }

  // curl with the key and args against path; the status and the body.
  Answer curl(const std::string& args, const std::string& path) {
    const fs::path body = dir_.Path() / "answer";
    // All calls share one file name. Without the removal, an answer that makes curl write no file
    // would be read as the body of the call before.
    fs::remove(body);
    std::string out;
    // args and path go into the shell command as they are, so callers quote what needs it. The
    // body goes to the file, which leaves only the status code on standard output. Without -f, an
    // HTTP error such as 404 still ends curl with 0.
    const int status =
        testing::RunShell("curl -sS --max-time 60 -H 'Authorization: Bearer " + key_ + "' -o " + body.string() +
                              " -w '%{http_code}' " + args + " http://127.0.0.1:" + std::to_string(port_) + path,
                          &out);
    // Only a failure of curl itself gets here. It throws because ASSERT macros cannot be used in a
    // function that returns a value.
    if (status != 0) throw std::runtime_error("curl failed: " + out);
    return {std::stoi(out), fs::exists(body) ? testing::ReadFile(body) : ""};
  }

  // A multipart publish of the file at artifact with the form fields.
  Answer publish(const std::string& fields, const fs::path& artifact) {
    return curl(fields + " -F 'artifact=@" + artifact.string() + "'", "/api/v1/projects/acme-app/releases");
  }

  std::string latestVersion() {
    const Answer a = curl("", "/api/v1/projects/acme-app/releases/latest");
    // On any other status the body is returned, so a failed comparison shows the server's error
    // text.
    return a.Status == 200 ? a.JSON()["release"]["version"].get<std::string>() : a.Body;
  }

  // Destroyed after server_, which is declared later, so the directory outlasts the server.
  testing::TempDir dir_;
  std::string key_;
  int port_ = 0;
  std::unique_ptr<testing::ChildProcess> server_;
};

// The steps build on one another: the ids, the latest version and the files on disk checked later
// come from the earlier requests, so their order matters.
TEST_F(CIPublish, AWholeSessionWithCurl) {
  const std::string project = R"('{"name":"Acme App","description":"Desktop client"}')";
  const std::string put = "-X PUT -H 'Content-Type: application/json' --data " + project;
  const Answer created = curl(put, "/api/v1/projects/acme-app");
  ASSERT_EQ(created.Status, 201) << created.Body;
  // Repeating the PUT changes nothing: 200 instead of 201, with the same body.
  const Answer again = curl(put, "/api/v1/projects/acme-app");
  EXPECT_EQ(again.Status, 200);
  EXPECT_EQ(again.Body, created.Body);

  // Past 1 MiB curl asks for 100 Continue first, as it does for real artifacts.
  const std::string first = testing::UnrepeatedBytes(3 << 20, 0x9E3779B97F4A7C15ULL);
  const std::string second = testing::UnrepeatedBytes(2 << 20, 0xD1B54A32D192ED03ULL);
  const fs::path firstFile = dir_.Write("build/app-1.0.bin", first);
  const fs::path secondFile = dir_.Write("build/app-1.1.bin", second);
  const std::string firstSum = base::Sha256Hex(first);
  // Kept in one string so that the publish and its retry send the same fields.
  const std::string fields = "-F version=1.0 -F build=45 -F 'release_notes=First cut' -F checksum_sha256=" + firstSum;

  const Answer published = publish(fields, firstFile);
  ASSERT_EQ(published.Status, 201) << published.Body;
  const nlohmann::json release = published.JSON()["release"];
  EXPECT_EQ(release["checksum_sha256"], firstSum);
  EXPECT_EQ(release["size_bytes"], first.size());
  const std::string firstID = std::to_string(release["id"].get<std::int64_t>());

  // A retry is answered with the existing release, id included, and 200 in place of 201. The list
  // below, with two entries, confirms that no extra release was made.
  const Answer retried = publish(fields, firstFile);
  EXPECT_EQ(retried.Status, 200) << retried.Body;
  EXPECT_EQ(retried.Body, published.Body);

  // The checksum of the first file is sent with the second, so the server's own sum cannot match.
  const Answer mismatch = publish("-F version=1.1 -F checksum_sha256=" + firstSum, secondFile);
  EXPECT_EQ(mismatch.Status, 422);
  EXPECT_EQ(mismatch.Body, "{\"error\":\"checksum mismatch\"}\n");
  EXPECT_FALSE(fs::exists(data() / "artifacts/acme-app/1.1"));

  // The same version succeeds now, which shows that the refused upload did not claim 1.1.
  const Answer newer = publish("-F version=1.1 -F checksum_sha256=" + base::Sha256Hex(second), secondFile);
  ASSERT_EQ(newer.Status, 201) << newer.Body;
  const std::string newerID = std::to_string(newer.JSON()["release"]["id"].get<std::int64_t>());

  const Answer list = curl("", "/api/v1/projects/acme-app/releases");
  ASSERT_EQ(list.Status, 200);
  const nlohmann::json listed = list.JSON();
  ASSERT_EQ(listed["releases"].size(), 2u);
  // Newest first; a null next_before means there is no further page.
  EXPECT_EQ(listed["releases"][0]["version"], "1.1");
  EXPECT_EQ(listed["releases"][1]["version"], "1.0");
  EXPECT_TRUE(listed["next_before"].is_null());

  EXPECT_EQ(latestVersion(), "1.1");
  EXPECT_EQ(curl("-X POST", "/api/v1/releases/" + newerID + "/withdraw").Status, 200);
  EXPECT_EQ(latestVersion(), "1.0");
  // A withdrawn release stops being downloadable as well as being the latest, until it is
  // restored.
  EXPECT_EQ(curl("", "/api/v1/releases/" + newerID + "/download").Status, 404);
  EXPECT_EQ(curl("-X POST", "/api/v1/releases/" + newerID + "/restore").Status, 200);
  EXPECT_EQ(latestVersion(), "1.1");

  const Answer download = curl("", "/api/v1/releases/" + firstID + "/download");
  EXPECT_EQ(download.Status, 200);
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of binary on a failure.
  EXPECT_TRUE(download.Body == first) << "downloaded bytes differ";

  const fs::path newerFile = data() / "artifacts/acme-app/1.1/app-1.1.bin";
  // Without this check, a wrong path would make the test for its absence after the delete pass for
  // nothing.
  ASSERT_TRUE(fs::exists(newerFile));
  const Answer deleted = curl("-X DELETE", "/api/v1/releases/" + newerID);
  EXPECT_EQ(deleted.Status, 204);
  EXPECT_EQ(deleted.Body, "");
  EXPECT_FALSE(fs::exists(newerFile));
  // is_empty throws if the directory does not exist, so this asks for .deleting to be there with
  // nothing left in it.
  EXPECT_TRUE(fs::is_empty(data() / "artifacts/.deleting"));
  EXPECT_EQ(curl("", "/api/v1/releases/" + newerID).Status, 404);
  EXPECT_EQ(latestVersion(), "1.0");

  // Read last, so that the log covers the whole session.
  const std::string log = server_->Out();
  EXPECT_EQ(log.find("level=ERROR"), std::string::npos) << log;
  EXPECT_EQ(log.find(key_), std::string::npos) << "the key is never logged";
}

}  // namespace
}  // namespace tidewell
