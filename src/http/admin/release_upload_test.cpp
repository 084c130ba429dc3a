// The release upload form post through the real route table, as a signed-in admin.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/text.h"
#include "db/errors.h"
#include "http/admin/csrf.h"
#include "http/admin/projects.h"
#include "signing/digest.h"
#include "signing/ed25519.h"
#include "signing/key.h"
#include "signing/minisign.h"
#include "support/admin_app.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/web_fixture.h"
#include "web/request.h"
#include "web/server.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;
using testing::FormFields;
using testing::MultipartBody;

const base::Context ctx = base::Context::Background();

// Carries the CSRF token outside the body, so the CSRF check need not parse the form and the
// upload handler is the first to read it.
web::Headers tokenHeader(const AdminApp& app) {
  web::Headers h;
  h.Set("X-CSRF-Token", app.CSRFToken());
  return h;
}

// Regular files below dir (the artifact root's staging directory included).
std::size_t filesBelow(const std::filesystem::path& dir) {
  std::size_t n = 0;
  // recursive_directory_iterator throws on a missing directory, and a refused upload may leave
  // none behind, so that counts as zero files.
  if (!std::filesystem::exists(dir)) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

// GoogleTest builds a new fixture for each test, so the app, the signed-in admin and the project
// are set up again each time.
class ReleaseUploadTest : public ::testing::Test {
 protected:
  // The settings go straight to the app's constructor, because app is built before this body runs;
  // derived fixtures use them to set a limit or a key file.
  explicit ReleaseUploadTest(std::map<std::string, std::string> settings = {}) : app(std::move(settings)) {
    user = app.SignIn();
    auto created = app.Store().Projects.Create(ctx, {"Desktop App", "desktop-app", ""});
    EXPECT_TRUE(created);
    projectID = created->ID;
  }

  std::string path(std::int64_t id) const { return "/admin/projects/" + std::to_string(id) + "/releases"; }

  // A multipart post with the CSRF token as a form field.
  web::Response upload(FormFields fields, std::string_view filename, std::string_view content,
                       std::string_view fileField = "artifact", std::int64_t id = 0) {
    fields.insert(fields.begin(), {"csrf_token", app.CSRFToken()});
    // An id of 0 stands for the fixture's own project.
    return app.Do("POST", path(id == 0 ? projectID : id),
                  MultipartBody(fields, fileField, filename, "application/octet-stream", content),
                  std::string(testing::kMultipartType));
  }
  std::vector<db::ReleaseListItem> releases() { return *app.Store().Releases.ListByProjectID(ctx, projectID); }

  AdminApp app;
  db::User user;
  std::int64_t projectID = 0;
};

TEST_F(ReleaseUploadTest, StoresTheReleaseAndRedirectsToTheProjectPage) {
  // The spaces around version and platform are there to be trimmed: " 1.4.0 " must be stored as
  // "1.4.0".
  const web::Response w =
      upload({{"version", " 1.4.0 "}, {"build", "b7"}, {"platform", " linux-aarch64 "}, {"release_notes", "Fixes."}},
             "app.bin", "hello release");
  ASSERT_EQ(w.Status(), 303) << BodyOf(w);
  const std::string project = "/admin/projects/" + std::to_string(projectID);
  EXPECT_EQ(w.Header().Get("Location"), project + "?status=release-uploaded");

  const auto stored = releases();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Release.Version, "1.4.0");
  EXPECT_EQ(stored[0].Release.Build, "b7");
  EXPECT_EQ(stored[0].Release.Platform, "linux-aarch64");
  EXPECT_EQ(stored[0].Release.Filename, "app.bin");
  EXPECT_EQ(stored[0].Release.UploadedByUserID, user.ID);

  const std::string body = BodyOf(app.Get(project + "?status=release-uploaded"));
  EXPECT_NE(body.find("Release uploaded. Metadata, checksum, and storage path were saved."), std::string::npos);
  EXPECT_NE(body.find(base::Sha256Hex("hello release")), std::string::npos);
  base::Sha512 sha512;
  sha512.Update("hello release");
  // The bracket before the digest and the closing tag right after it pin the whole element text,
  // so a shortened or prefixed SHA-512 fails.
  EXPECT_NE(body.find(">" + sha512.FinishHex() + "</code>"), std::string::npos);
  EXPECT_NE(body.find("platform <code>linux-aarch64</code>"), std::string::npos);
  EXPECT_NE(body.find("by ops@example.com"), std::string::npos);

  // A release stored before SHA-512 was computed says so instead of showing an empty digest.
  ASSERT_TRUE(app.Store().DB->ExecContext(ctx, "UPDATE releases SET checksum_sha512 = ''"));
  const std::string older = BodyOf(app.Get(project));
  EXPECT_EQ(older.find("class=\"checksum__sha512\""), std::string::npos);
  EXPECT_NE(older.find("no SHA-512 (stored before it was computed)"), std::string::npos);
}

// Runs five bad posts against one project and checks the store once at the end, so a release or
// file left by any of them fails the test.
TEST_F(ReleaseUploadTest, RefusalsKeepTheSubmittedValuesAndStoreNothing) {
  struct Case {
    const char* name;
    std::string version;
    FormFields extra;
    std::string_view fileField;
    std::string_view content;
    const char* message;
  };
  // The first two differ in how the artifact is missing: no such part at all, or a plain field of
  // that name, which must not count as a file.
  const Case cases[] = {
      {"no artifact part", "2.0.0", {}, "", "", "Choose an artifact file to upload."},
      {"artifact sent as a plain field", "2.0.0", {{"artifact", "x"}}, "", "", "Choose an artifact file to upload."},
      {"blank version", "   ", {}, "artifact", "data", "release version is required"},
      {"empty file", "2.0.0", {}, "artifact", "", "uploaded artifact is empty"},
      {"invalid platform", "2.0.0", {{"platform", "Linux"}}, "artifact", "data", "release platform is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormFields fields{{"version", c.version}, {"build", "nightly"}};
    fields.insert(fields.end(), c.extra.begin(), c.extra.end());
    const web::Response w = upload(fields, "app.bin", c.content, c.fileField);
    EXPECT_EQ(w.Status(), 400);
    const std::string body = BodyOf(w);
    EXPECT_NE(body.find(std::string("id=\"upload-error\">") + c.message + "</div>"), std::string::npos);
    // The value comes back as typed, not trimmed: the blank version case expects its three spaces
    // here.
    EXPECT_NE(body.find("name=\"version\" value=\"" + c.version + "\""), std::string::npos);
    EXPECT_NE(body.find("name=\"build\" value=\"nightly\""), std::string::npos);
    if (!c.extra.empty() && c.extra[0].first == "platform") {
      EXPECT_NE(body.find("name=\"platform\" value=\"Linux\""), std::string::npos);
    }
    // The form still posts to the upload path.
    EXPECT_NE(body.find("action=\"" + path(projectID) + "\""), std::string::npos);
  }
  EXPECT_TRUE(releases().empty());
  EXPECT_EQ(filesBelow(app.Config().ArtifactsDir), 0u);
}

TEST_F(ReleaseUploadTest, TextThatIsNotUTF8OrHoldsNulIsRefusedAndStoresNothing) {
  // The explicit length keeps the NUL; built from the literal alone, the string would stop before
  // it and hold just "1".
  const std::string nul("1\0", 2);
  struct Case {
    const char* name;
    FormFields fields;
    std::string filename;
    const char* message;
    const char* shown;  // the start of the page's upload form, with the refused text shown valid
  };
  // The page shows one U+FFFD per bad byte: the overlong pair C0 AF gives two, and so does E2 82,
  // the first two bytes of a three-byte sequence. The file name is not shown in the form, so that
  // case expects the valid version unchanged.
  const Case cases[] = {
      {"version with NUL",
       {{"version", nul}},
       "app.bin",
       "release version must be valid UTF-8 text without NUL bytes",
       "name=\"version\" value=\"1\uFFFD\""},
      {"version with an invalid byte",
       {{"version", "1.\xff"}},
       "app.bin",
       "release version must be valid UTF-8 text without NUL bytes",
       "name=\"version\" value=\"1.\uFFFD\""},
      {"build with an overlong form",
       {{"version", "1.0"}, {"build", "b\xc0\xaf"}},
       "app.bin",
       "release build must be valid UTF-8 text without NUL bytes",
       "name=\"build\" value=\"b\uFFFD\uFFFD\""},
      {"notes with a truncated sequence",
       {{"version", "1.0"}, {"release_notes", "Fixes \xe2\x82"}},
       "app.bin",
       "release notes must be valid UTF-8 text without NUL bytes",
       ">Fixes \uFFFD\uFFFD</textarea>"},
      {"file name with an invalid byte",
       {{"version", "1.0"}},
       "app\xff.bin",
       "uploaded file name must be valid UTF-8 text without NUL bytes",
       "name=\"version\" value=\"1.0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const web::Response w = upload(c.fields, c.filename, "data");
    EXPECT_EQ(w.Status(), 400);
    const std::string body = BodyOf(w);
    EXPECT_NE(body.find(std::string("id=\"upload-error\">") + c.message + "</div>"), std::string::npos) << body;
    EXPECT_NE(body.find(c.shown), std::string::npos) << body;
    // U+0000 is itself valid UTF-8, so a NUL needs its own search besides the encoding check.
    EXPECT_TRUE(base::IsValidUTF8(body) && body.find('\0') == std::string::npos) << "the page is UTF-8 text";
  }
  EXPECT_TRUE(releases().empty());
  EXPECT_EQ(filesBelow(app.Config().ArtifactsDir), 0u);
  EXPECT_EQ(filesBelow(app.SpoolDir()), 0u);

  // The counterpart: accented letters and a check mark are well-formed UTF-8, so the rule must
  // refuse bad encoding and not text beyond ASCII.
  const web::Response w = upload({{"version", "Ünïcödé ✓"}, {"release_notes", "Ünïcödé ✓"}}, "Ünïcödé.bin", "data");
  ASSERT_EQ(w.Status(), 303) << BodyOf(w);
  ASSERT_EQ(releases().size(), 1u);
  EXPECT_EQ(releases()[0].Release.Version, "Ünïcödé ✓");
  EXPECT_EQ(releases()[0].Release.ReleaseNotes, "Ünïcödé ✓");
}

TEST_F(ReleaseUploadTest, UnreadableFormWithTheTokenInTheHeader) {
  // The body is urlencoded although the form is multipart. With the token in the header the
  // request gets past the CSRF check, so the error seen is the upload handler's own.
  const web::Response w =
      app.Do("POST", path(projectID), "version=1.0", "application/x-www-form-urlencoded", tokenHeader(app));
  EXPECT_EQ(w.Status(), 400);
  EXPECT_NE(BodyOf(w).find("Upload form could not be read."), std::string::npos);
}

TEST_F(ReleaseUploadTest, SecondUploadOfAReleaseIsRefused) {
  ASSERT_EQ(upload({{"version", "1.0"}, {"build", "b1"}}, "app.bin", "first").Status(), 303);

  // The same storage path is taken before the row would conflict.
  web::Response w = upload({{"version", "1.0"}, {"build", "b1"}}, "app.bin", "second");
  EXPECT_EQ(w.Status(), 400);
  std::string body = BodyOf(w);
  EXPECT_NE(body.find("store artifact: artifact already exists at "), std::string::npos);

  // A new file name gives a free storage path, so this post gets as far as the database row and
  // its conflict, answered with 409 instead of 400.
  w = upload({{"version", "1.0"}, {"build", "b1"}, {"release_notes", "again"}}, "other.bin", "second");
  EXPECT_EQ(w.Status(), 409);
  body = BodyOf(w);
  EXPECT_NE(body.find("A release with that version and build already exists for this project."), std::string::npos);
  EXPECT_NE(body.find(">again</textarea>"), std::string::npos);

  // Another platform of that version and build is a release of its own; the same one again is a conflict.
  ASSERT_EQ(upload({{"version", "1.0"}, {"build", "b1"}, {"platform", "windows-x86_64"}}, "app.bin", "win").Status(),
            303);
  w = upload({{"version", "1.0"}, {"build", "b1"}, {"platform", "windows-x86_64"}}, "other.bin", "win");
  EXPECT_EQ(w.Status(), 409);
  EXPECT_NE(BodyOf(w).find("A release with that version, build and platform already exists for this project."),
            std::string::npos);

  // The three refusals added no row. Index 1 is the first upload, because the later windows one is
  // listed before it, and its checksum is still that of "first".
  ASSERT_EQ(releases().size(), 2u);
  EXPECT_EQ(releases()[1].Release.ChecksumSHA256, base::Sha256Hex("first"));
}

TEST_F(ReleaseUploadTest, UnknownProjectIsNotFoundAndCreatesNothing) {
  const web::Response w = upload({{"version", "1.0"}}, "app.bin", "data", "artifact", projectID + 100);
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(BodyOf(w), "404 page not found\n");
  EXPECT_EQ(filesBelow(app.Config().ArtifactsDir), 0u);
  EXPECT_TRUE(app.Store().Releases.ListByProjectID(ctx, projectID + 100)->empty());
}

TEST_F(ReleaseUploadTest, SpooledPartsAreRemovedWhenTheRequestEnds) {
  // Past the in-memory threshold, so the file part goes to a spool file.
  const std::string big((16 << 20) + 1024, 'x');
  struct Case {
    const char* name;
    const char* version;
    int status;
  };
  // Covers both endings of a request: a release that is stored, and one refused for its blank
  // version although its file part is just as large.
  for (const Case& c : {Case{"stored", "1.0", 303}, Case{"refused", " ", 400}}) {
    SCOPED_TRACE(c.name);
    const web::Response w = upload({{"version", c.version}}, "big.bin", big);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(filesBelow(app.SpoolDir()), 0u);
  }
  ASSERT_EQ(releases().size(), 1u);
  EXPECT_EQ(releases()[0].Release.SizeBytes, static_cast<std::int64_t>(big.size()));
}

// The log lines holding every one of needles.
std::vector<std::string> linesWith(const std::string& text, std::initializer_list<std::string> needles) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Starts true, so an empty needle list would match each line; one missing needle turns it
    // false for the rest of that line.
    bool all = true;
    for (const std::string& needle : needles) all = all && line.find(needle) != std::string::npos;
    if (all) out.push_back(line);
  }
  return out;
}

// Sends half of an upload over a real socket, cuts the connection and then reads the log. Each
// case expects one completion line with its status, one WARN line naming the abort and no ERROR
// line.
TEST_F(ReleaseUploadTest, AClientThatGivesUpMidUploadIsLoggedAsAnAbort) {
  enum class Token { Header, Field };
  enum class Cut { Close, Reset };
  struct Case {
    const char* name;
    Token token;
    Cut cut;
    int status;
  };
  // The token's place decides who meets the cut. In the header, it lets the CSRF check pass and
  // the upload form's read fails with 400; as a field, the CSRF check itself must read the body to
  // find it and answers 403.
  const Case cases[] = {
      {"the upload form reads the body", Token::Header, Cut::Close, 400},
      {"the upload form reads the body, reset", Token::Header, Cut::Reset, 400},
      {"the csrf check reads the body", Token::Field, Cut::Close, 403},
  };
  web::ServerOptions options;
  // Points the server's spool files at the directory that the last check counts.
  options.SpoolDir = app.SpoolDir().string();
  testing::TestServer server(app.Handler(), options);
  std::string cookies;
  // The request is written by hand, so the signed-in cookies must be too; two of them come out as
  // "a=1; b=2".
  for (const auto& [name, value] : app.Cookies()) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An id of its own per case, abort-1 to abort-3, picks that request's lines out of the log,
    // which collects all cases.
    const std::string id = "abort-" + std::to_string(++n);
    FormFields fields{{"version", "1.0"}};
    if (c.token == Token::Field) fields.insert(fields.begin(), {"csrf_token", app.CSRFToken()});
    const std::string body =
        MultipartBody(fields, "artifact", "app.bin", "application/octet-stream", std::string(64 << 10, 'x'));
    // Content-Length states the full body while half is sent, so the server keeps waiting for the
    // rest and the cut falls in the middle of a read.
    std::string head = "POST " + path(projectID) + " HTTP/1.1\r\nHost: x\r\nX-Request-Id: " + id +
                       "\r\nCookie: " + cookies + "\r\nContent-Type: " + std::string(testing::kMultipartType) +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (c.token == Token::Header) head += "X-CSRF-Token: " + app.CSRFToken() + "\r\n";
    auto client = std::make_unique<testing::HttpClient>(server.Port());
    ASSERT_TRUE(client->Send(head + "\r\n" + body.substr(0, body.size() / 2)));
    // Time for the request to pass the session check and wait for the rest of the body.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (c.cut == Cut::Close) {
      // Shuts down the sending side: the server sees the stream end early, but the client can
      // still read the answer.
      client->CloseWrite();
      auto answer = client->ReadResponse();
      ASSERT_TRUE(answer) << answer.error().Message();
      EXPECT_EQ(answer->Status, c.status);
    } else {
      // Linger on with a zero timeout makes close send a reset instead of an orderly end. The
      // client is then destroyed without reading an answer, so this case's status is checked in
      // the log alone.
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(client->Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      client.reset();
    }
    const std::string completed = "request_id=" + id + " method=POST path=" + path(projectID) + " status=";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The completion line may come after the answer, and after a reset there is no answer to wait
    // for. So the log is polled every 10 ms for up to 5 s; on a timeout the checks below fail and
    // print it.
    while (linesWith(app.Log().Text(), {completed}).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string log = app.Log().Text();
    // The space after the number ends the match there, so the status must be exactly the expected
    // one; a size of 1 also rules out a double entry.
    EXPECT_EQ(linesWith(log, {completed + std::to_string(c.status) + " "}).size(), 1u) << log;
    EXPECT_EQ(linesWith(log, {"level=WARN msg=\"client aborted request\" request_id=" + id +
                              " method=POST path=" + path(projectID) + " error=\"client closed the connection\""})
                  .size(),
              1u)
        << log;
    EXPECT_TRUE(linesWith(log, {"level=ERROR"}).empty()) << log;
  }
  EXPECT_TRUE(releases().empty());
  EXPECT_EQ(filesBelow(app.SpoolDir()), 0u);
}

// A key file written before the app starts, so that its uploads are signed.
struct signingKeyFile {
  // Throws on failure because GoogleTest's ASSERT macros return from the function and cannot be
  // used in a constructor.
  signingKeyFile() {
    base::CryptoRandom random;
    auto made = signing::GenerateKey(random);
    if (!made) throw std::runtime_error(made.error().Message());
    key = std::make_shared<signing::SigningKey>(*made);
    if (auto written = signing::WriteSecretKeyFile(*key, keyPath()); !written) {
      throw std::runtime_error(written.error().Message());
    }
  }
  [[nodiscard]] std::string keyPath() const { return (dir.Path() / "signing.key").string(); }

  // Holds the key file. As part of the first base it is destroyed after the app, which belongs to
  // the second.
  testing::TempDir dir;
  std::shared_ptr<signing::SigningKey> key;
};

// Bases are built in order: the key file exists before the app loads it.
class SignedReleaseUploadTest : protected signingKeyFile, public ReleaseUploadTest {
 protected:
  // keyPath() can be called here because the signingKeyFile base is complete before this argument
  // is evaluated; with the bases swapped it would read a directory member not yet built.
  SignedReleaseUploadTest() : ReleaseUploadTest(std::map<std::string, std::string>{{"SIGNING_KEY_FILE", keyPath()}}) {}
};

// The CSRF check parses the form before the route's handler: the signing must see the artifact there.
TEST_F(SignedReleaseUploadTest, TheFormsArtifactIsSignedAndASentSignatureMustVerify) {
  const std::string content = "signed release bytes";
  ASSERT_EQ(upload({{"version", "2.0.0"}}, "app.bin", content).Status(), 303);
  const auto stored = releases();
  ASSERT_EQ(stored.size(), 1u);
  const db::Release& release = stored[0].Release;
  // The minisign signature covers the BLAKE2b-512 digest of the file, so the test hashes the
  // content itself; RequireVersion also demands that the trusted comment names 2.0.0.
  const std::string digest = signing::DigestOf(signing::DigestKind::Blake2b512, content);
  auto verified =
      signing::VerifyPrehashed(release.SignatureMinisign, key->Public(), digest, signing::RequireVersion("2.0.0"));
  ASSERT_TRUE(verified) << verified.error().Message();
  EXPECT_NE(verified->find("\tfile:app.bin\tversion:2.0.0"), std::string::npos) << *verified;
  auto raw = base::Base64Decode(release.SignatureEd25519);
  ASSERT_TRUE(raw);
  // The Ed25519 signature is over the file's bytes, not over the digest used above.
  EXPECT_TRUE(signing::VerifyMessage(key->Public().key, content, *raw));

  // This signature is made with the right key over the right bytes, but its comment names 2.0.1
  // while the upload says 2.0.2. The refusal therefore comes from the version check and not from
  // the signature itself.
  auto forOther = signing::SignPrehashed(*key, digest, "version:2.0.1");
  ASSERT_TRUE(forOther);
  const web::Response refused = upload({{"version", "2.0.2"}, {"signature", *forOther}}, "app.bin", content);
  EXPECT_EQ(refused.Status(), 400);
  EXPECT_NE(BodyOf(refused).find("release signature does not verify: trusted comment does not name version 2.0.2"),
            std::string::npos);
  EXPECT_EQ(releases().size(), 1u);

  // The dashboard shows the public key in each form that verifiers take.
  const std::string dashboard = BodyOf(app.Get("/admin"));
  for (const std::string& form : {signing::MinisignPublicKeyLine(key->Public()), signing::TauriPublicKey(key->Public()),
                                  signing::SparklePublicKey(key->Public())}) {
    EXPECT_NE(dashboard.find(form), std::string::npos) << form;
  }
}

class SmallUploadLimitTest : public ReleaseUploadTest {
 protected:
  SmallUploadLimitTest() : ReleaseUploadTest(std::map<std::string, std::string>{{"MAX_UPLOAD_BYTES", "1024"}}) {}
};

TEST_F(SmallUploadLimitTest, BodyOverTheLimitNamesTheLimitInMegabytes) {
  // MAX_UPLOAD_BYTES plus the 1 MiB allowance for the rest of the form.
  const std::string content((1 << 20) + 2048, 'x');
  // The content alone is 1,050,624 bytes against a limit of 1,024 + 1,048,576 = 1,049,600, so the
  // body is over even without the multipart framing. With the token in the header, the upload
  // handler is the one to meet the limit and can name it.
  const web::Response w =
      app.Do("POST", path(projectID), MultipartBody({{"version", "3.0"}}, "artifact", "big.bin", "", content),
             std::string(testing::kMultipartType), tokenHeader(app));
  EXPECT_EQ(w.Status(), 400);
  // The configured 1,024 bytes are far below a megabyte, so the figure in the message must not be
  // rounded down to 0.
  EXPECT_NE(BodyOf(w).find("Upload exceeds the configured 1 MB limit."), std::string::npos);
  EXPECT_TRUE(releases().empty());
  EXPECT_EQ(filesBelow(app.SpoolDir()), 0u);
}

TEST(MaxUploadRequestLimit, CountsASumPastTheRangeAsZero) {
  // The function adds 1 MiB to its argument. The first sum is exactly INT64_MAX and still fits;
  // one more byte would overflow, and the result must be 0 instead of a wrapped number.
  EXPECT_EQ(maxUploadRequestLimit(INT64_MAX - (1 << 20)), INT64_MAX);
  EXPECT_EQ(maxUploadRequestLimit(INT64_MAX - (1 << 20) + 1), 0);
}

TEST(IsMaxBytesError, LooksThroughWrapping) {
  // The match is on the error itself, through two layers of Wrap; a new error with the same text
  // must not count.
  EXPECT_TRUE(isMaxBytesError(web::ErrBodyTooLarge));
  EXPECT_TRUE(isMaxBytesError(base::Wrap("multipart", base::Wrap("read", web::ErrBodyTooLarge))));
  EXPECT_FALSE(isMaxBytesError(base::Error("request body too large")));
  EXPECT_FALSE(isMaxBytesError(db::ErrNotFound));
}

}  // namespace
}  // namespace tidewell::http
