// Signed releases against the server program, checked with the tools that
// users run: a key made by minisign signs each upload, minisign verifies the
// downloaded .minisig and openssl the raw signature; a CI's own minisign
// signature is taken only when it verifies; a generated key is made once and
// kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "signing/key.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/server_program.h"
#include "support/temp_dir.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// JSON() parses Body anew on each call and throws when it is not JSON, so an unexpected plain-text
// answer ends the test with an exception.
struct Answer {
  int Status = 0;
  std::string Body;
  std::string Headers;
  [[nodiscard]] nlohmann::json JSON() const { return nlohmann::json::parse(Body); }
};

// Permission bits only: the mask drops the file type, so a regular file with st_mode 0100600 gives
// 0600. A path that cannot be read gives 0, which fails the comparisons with 0600 and 0700.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

class ReleaseSigning : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running. The API key is seeded into data()
  // before any start(), and curl() sends it with each request.
  void SetUp() override {
    std::string found;
    ASSERT_EQ(testing::RunShell("command -v minisign && command -v openssl && command -v sqlite3", &found), 0)
        << "minisign, openssl or sqlite3 missing: run scripts/setup";
    key_ = testing::SeedFullKey(data());
  }

  // Runs the server on data() with extra appended after the common environment. It fills port_,
  // which curl() needs, so it comes before any request.
  void start(const std::vector<std::string>& extra) {
    server_ = testing::StartServer(
        dir_.Path(),
        [&](int port) {
          std::vector<std::string> env = testing::ServerEnv(port, data());
          env.insert(env.end(), extra.begin(), extra.end());
          return env;
        },
        &port_);
  }

  // Ends the server with SIGTERM and expects exit status 0. data() stays in place, so a later
  // start() finds what the first run left there.
  void stop() {
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(), 0) << server_->Err();
    server_.reset();
  }

  [[nodiscard]] fs::path data() const { return dir_.Path() / "data"; }
  [[nodiscard]] std::string path(std::string_view name) const { return (dir_.Path() / name).string(); }

  // curl with the key and args against target; the status, body and head.
  Answer curl(const std::string& args, const std::string& target) {
    const fs::path body = dir_.Path() / "answer";
    const fs::path head = dir_.Path() / "head";
    // The file is shared by all calls. Without the removal, an answer for which curl writes no
    // body file would show the previous answer's body.
    fs::remove(body);
    std::string out;
    // Body and head go to files, so that the output is just the status code from -w, which stoi
    // reads below. args enters the shell command as it is, so callers quote their own values.
    const int status = testing::RunShell("curl -sS --max-time 60 -H 'Authorization: Bearer " + key_ + "' -o " +
                                             body.string() + " -D " + head.string() + " -w '%{http_code}' " + args +
                                             " http://127.0.0.1:" + std::to_string(port_) + target,
                                         &out);
    // Without -f curl exits with 0 on HTTP errors too: a 404 comes back as an Answer, and only a
    // failed transfer throws.
    if (status != 0) throw std::runtime_error("curl failed: " + out);
    return {std::stoi(out), fs::exists(body) ? testing::ReadFile(body) : "", testing::ReadFile(head)};
  }

  // publish() and releaseCount() address the project acme, so this runs first, once per test.
  void putProject() {
    const Answer created =
        curl("-X PUT -H 'Content-Type: application/json' --data '{\"name\":\"Acme\"}'", "/api/v1/projects/acme");
    ASSERT_EQ(created.Status, 201) << created.Body;
  }

  // A publish of the file at artifact as version with further form fields.
  Answer publish(const std::string& version, const fs::path& artifact, const std::string& fields = "") {
    // The @ makes curl send the file's contents together with its base name, which the tests
    // expect back in the download's file name and the trusted comment.
    return curl("-F version=" + version + " -F 'artifact=@" + artifact.string() + "' " + fields,
                "/api/v1/projects/acme/releases");
  }

  std::int64_t releaseCount() {
    const Answer list = curl("", "/api/v1/projects/acme/releases");
    return static_cast<std::int64_t>(list.JSON()["releases"].size());
  }

  // A shell command's exit status; its output in out.
  int sh(const std::string& command, std::string* out) { return testing::RunShell("(" + command + ")", out); }

  // Declared before server_ and so destroyed after it: the process object goes before the
  // directory it works in.
  testing::TempDir dir_;
  std::string key_;
  int port_ = 0;
  std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(ReleaseSigning, UploadsAreSignedAsMinisignAndOpenSSLVerifyThem) {
  std::string out;
  // -W makes a key without a password, so neither the server nor the minisign -S calls below have
  // to prompt for one.
  ASSERT_EQ(sh("minisign -G -W -p " + path("ci.pub") + " -s " + path("ci.key"), &out), 0) << out;
  auto key = signing::LoadSecretKeyFile(path("ci.key"));
  ASSERT_TRUE(key) << key.error().Message();
  const std::string publicLine = signing::MinisignPublicKeyLine(key->Public());
  start({"SIGNING_KEY_FILE=" + path("ci.key")});
  EXPECT_NE(server_->Out().find(publicLine), std::string::npos) << server_->Out();
  putProject();

  const std::string bytes = testing::UnrepeatedBytes(3 << 20, 0x9E3779B97F4A7C15ULL);
  const fs::path artifact = dir_.Write("build/app-2.0.0.bin", bytes);
  const Answer published = publish("2.0.0", artifact);
  ASSERT_EQ(published.Status, 201) << published.Body;
  const std::string id = std::to_string(published.JSON()["release"]["id"].get<std::int64_t>());

  const Answer file = curl("", "/api/v1/releases/" + id + "/download");
  ASSERT_EQ(file.Status, 200);
  ASSERT_EQ(file.Body, bytes);
  const Answer minisig = curl("", "/api/v1/releases/" + id + "/download.minisig");
  ASSERT_EQ(minisig.Status, 200) << minisig.Body;
  EXPECT_NE(minisig.Headers.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(minisig.Headers.find("Content-Disposition: attachment; filename=app-2.0.0.bin.minisig\r\n"),
            std::string::npos)
      << minisig.Headers;
  // minisign -Vm looks for the signature beside the file, under its name plus .minisig, so both go
  // into got/ with matching names.
  const fs::path downloaded = dir_.Write("got/app-2.0.0.bin", file.Body);
  dir_.Write("got/app-2.0.0.bin.minisig", minisig.Body);
  ASSERT_EQ(sh("minisign -Vm " + downloaded.string() + " -P " + publicLine, &out), 0) << out;
  EXPECT_NE(out.find("\tfile:app-2.0.0.bin\tversion:2.0.0"), std::string::npos) << out;
  EXPECT_NE(out.find("Trusted comment: timestamp:"), std::string::npos) << out;
  // One byte less, 3145727 instead of 3145728, with the .minisig unchanged: verification must now
  // fail, which shows that the success above depended on the content.
  dir_.Write("got/app-2.0.0.bin", bytes.substr(1));
  EXPECT_NE(sh("minisign -Vm " + downloaded.string() + " -P " + publicLine, &out), 0) << out;

  // The raw signature of the file, as Sparkle checks it, is the row's.
  std::string raw;
  // The column holds base64 text, while openssl's -sigfile wants the signature's raw bytes, hence
  // the decoding.
  ASSERT_EQ(sh("sqlite3 " + (data() / "db.sqlite").string() +
                   " 'SELECT signature_ed25519 FROM releases WHERE id = " + id + "' | base64 -d > " + path("app.sig"),
               &raw),
            0)
      << raw;
  dir_.Write("pub.pem", signing::PublicKeyPEM(key->Public()));
  // -rawin hands openssl the file itself rather than a digest of it, as Ed25519 signs the whole
  // message.
  const std::string verify = "openssl pkeyutl -verify -rawin -pubin -inkey " + path("pub.pem") + " -in " +
                             artifact.string() + " -sigfile " + path("app.sig");
  EXPECT_EQ(sh(verify, &out), 0) << out;

  // A CI's own signature, sent as a file part, is stored as it came.
  const std::string next = testing::UnrepeatedBytes(1 << 20, 0xD1B54A32D192ED03ULL);
  const fs::path nextFile = dir_.Write("build/app-2.1.0.bin", next);
  // Signs signedFile with secretKey and returns the signature's path. The inner printf turns \t
  // into real tabs, so version 2.1.0 gives the trusted comment "timestamp:1", "file:ci" and
  // "version:2.1.0", separated by tabs. The name ci is not the upload's, and the upload is still
  // expected to be accepted.
  const auto signAs = [&](const std::string& secretKey, const fs::path& signedFile, const std::string& version,
                          const std::string& into) {
    std::string signed_;
    const int status = sh("minisign -S -s " + secretKey + " -m " + signedFile.string() + " -x " + path(into) +
                              " -t \"$(printf 'timestamp:1\\tfile:ci\\tversion:" + version + "')\"",
                          &signed_);
    if (status != 0) throw std::runtime_error("minisign -S: " + signed_);
    return path(into);
  };
  const std::string good = signAs(path("ci.key"), nextFile, "2.1.0", "good.minisig");
  const Answer accepted = publish("2.1.0", nextFile, "-F 'signature=@" + good + "'");
  ASSERT_EQ(accepted.Status, 201) << accepted.Body;
  const std::string acceptedID = std::to_string(accepted.JSON()["release"]["id"].get<std::int64_t>());
  // Compared byte for byte: a signature made anew by the server would not carry the CI's trusted
  // comment.
  EXPECT_EQ(curl("", "/api/v1/releases/" + acceptedID + "/download.minisig").Body, testing::ReadFile(good));

  // Refused ones, sent as field values, store nothing.
  ASSERT_EQ(sh("minisign -G -W -p " + path("other.pub") + " -s " + path("other.key"), &out), 0) << out;
  const fs::path otherFile = dir_.Write("build/other.bin", testing::UnrepeatedBytes(4096, 7));
  // Each case gets one thing wrong and the rest right for an upload of nextFile as 2.2.0: the key,
  // the signed file, or the version (2.2.1). The expected message therefore tells which check
  // refused it.
  const struct {
    std::string name;
    std::string signature;
    std::string want;
  } refused[] = {
      {"another key", signAs(path("other.key"), nextFile, "2.2.0", "other-key.minisig"),
       "release signature does not verify: minisign signature is by key "},
      {"another file", signAs(path("ci.key"), otherFile, "2.2.0", "other-file.minisig"),
       "release signature does not verify: minisign signature does not match the file"},
      {"another version", signAs(path("ci.key"), nextFile, "2.2.1", "other-version.minisig"),
       "release signature does not verify: trusted comment does not name version 2.2.0"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // In curl's -F, < sends the file's contents as a plain field value, where @ above made a file
    // part. The version can be 2.2.0 each time because no refused upload takes it.
    const Answer answer = publish("2.2.0", nextFile, "-F 'signature=<" + c.signature + "'");
    EXPECT_EQ(answer.Status, 400);
    // rfind with position 0 can match only at the start, so this is a prefix test; the first
    // message goes on after "by key ".
    EXPECT_EQ(answer.JSON()["error"].get<std::string>().rfind(c.want, 0), 0u) << answer.Body;
  }
  // The two are 2.0.0 and 2.1.0.
  EXPECT_EQ(releaseCount(), 2);
}

TEST_F(ReleaseSigning, WithoutAKeyNothingIsSignedAndSentSignaturesAreRefused) {
  start({});
  putProject();
  const fs::path artifact = dir_.Write("build/app.bin", testing::UnrepeatedBytes(4096, 3));
  const Answer published = publish("1.0.0", artifact);
  ASSERT_EQ(published.Status, 201) << published.Body;
  const std::string id = std::to_string(published.JSON()["release"]["id"].get<std::int64_t>());
  const Answer minisig = curl("", "/api/v1/releases/" + id + "/download.minisig");
  EXPECT_EQ(minisig.Status, 404);
  EXPECT_EQ(minisig.Body, "{\"error\":\"signature not found\"}\n");
  // A release that does not exist gives the same status as one that has no signature.
  EXPECT_EQ(curl("", "/api/v1/releases/999/download.minisig").Status, 404);

  // The value is only the opening line of a minisign signature, yet the answer is about the
  // configuration: without a key, that is what gets reported.
  const Answer sent = publish("1.0.1", artifact, "-F 'signature=untrusted comment: x'");
  EXPECT_EQ(sent.Status, 400);
  EXPECT_EQ(sent.Body, "{\"error\":\"release signing is not configured\"}\n");
  EXPECT_EQ(releaseCount(), 1);
}

TEST_F(ReleaseSigning, AGeneratedKeyIsMadeOnceAndKeptAcrossRestarts) {
  start({"SIGNING_KEY_GENERATE=true"});
  const fs::path keyFile = data() / "keys" / "signing.key";
  // The key file has to be there once start() returns, before any request is made.
  ASSERT_TRUE(fs::exists(keyFile));
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(keyFile.parent_path()), 0700u);
  auto key = signing::LoadSecretKeyFile(keyFile);
  ASSERT_TRUE(key) << key.error().Message();
  const std::string publicLine = signing::MinisignPublicKeyLine(key->Public());
  // Copied now because stop() discards server_ and its output with it.
  const std::string firstLog = server_->Out();
  EXPECT_NE(firstLog.find("signing key created: back it up"), std::string::npos) << firstLog;
  EXPECT_NE(firstLog.find(publicLine), std::string::npos) << firstLog;
  const std::string content = testing::ReadFile(keyFile);
  stop();

  start({"SIGNING_KEY_GENERATE=true"});
  // The setting is the same as in the first run, so a key generated again would show up here as
  // changed content.
  EXPECT_EQ(testing::ReadFile(keyFile), content);
  EXPECT_EQ(server_->Out().find("signing key created"), std::string::npos) << server_->Out();
  putProject();
  const fs::path artifact = dir_.Write("build/app.bin", testing::UnrepeatedBytes(100'000, 5));
  const Answer published = publish("3.0.0", artifact);
  ASSERT_EQ(published.Status, 201) << published.Body;
  const std::string id = std::to_string(published.JSON()["release"]["id"].get<std::int64_t>());
  dir_.Write("build/app.bin.minisig", curl("", "/api/v1/releases/" + id + "/download.minisig").Body);
  std::string out;
  // publicLine dates from the first run and the signature from the second, so success proves that
  // the restarted server signs with the kept key.
  EXPECT_EQ(sh("minisign -Vm " + artifact.string() + " -P " + publicLine, &out), 0) << out;
}

}  // namespace
}  // namespace tidewell
