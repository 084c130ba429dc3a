/*
 * Runs the release service against a real database and a LocalStore in a temporary directory, and
 * checks rows, files, log lines and error texts after each operation. UploadTest supplies the
 * service with a fixed clock, the helpers that build uploads, and the checks that no staging file,
 * unowned artifact or set-aside file remains; SignedUploadTest adds a second service with a
 * signing key over the same database and store. Races and crashes are staged without threads: the
 * AfterCommit and DeleteStepDone hooks start a second upload, change a row or throw at a chosen
 * step. What such a stop leaves is then settled by the start-up passes, which the tests call
 * directly.
 */
#include "releases/service.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/crypto.h"
#include "db/errors.h"
#include "signing/digest.h"
#include "signing/ed25519.h"
#include "signing/minisign.h"
#include "storage/local_store.h"
#include "support/log_capture.h"
#include "support/readers.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace tidewell::releases {
namespace {

namespace fs = std::filesystem;
using base::Context;
using testing::ReadFile;
using testing::StringReader;

// Gives the expected SHA-512 of whole test data, and fills the digest of files that arrive already
// received.
std::string sha512Hex(std::string_view data) {
  base::Sha512 digest;
  digest.Update(data);
  return digest.FinishHex();
}

// Yields its data, then fails.
class failingReader final : public base::Reader {
 public:
  explicit failingReader(std::string data) : data_(std::move(data)) {}
  // Hands out at most one buffer of data per call and never reports an end: once the data is used
  // up, each call fails. Built with "", it fails on the first read, which shows that an upload did
  // not touch its Reader.
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    if (data_.empty()) return base::Fail("connection reset");
    const std::size_t n = std::min(buffer.size(), data_.size());
    std::copy_n(data_.data(), n, buffer.data());
    data_.erase(0, n);
    return n;
  }

 private:
  std::string data_;
};

// A small chunk spreads the data over many reads, so that a test can put a boundary where it wants
// one; the default sets no such limit.
std::unique_ptr<base::Reader> bytes(std::string data, std::size_t chunk = SIZE_MAX) {
  return std::make_unique<StringReader>(std::move(data), chunk);
}

// 2026-12-21 14:45:01.5 UTC.
const base::Time kNow = std::chrono::sys_days(std::chrono::year(2026) / 12 / 21) + std::chrono::hours(14) +
                        std::chrono::minutes(45) + std::chrono::milliseconds(1500);
// kNow in the form used for directories below .orphans, with the half second dropped: 14:45 plus
// 1500 ms gives 144501.
constexpr std::string_view kStamp = "20261221T144501Z";

// Base for the tests with a real artifact directory. Rows are read through t and files through
// root(), so results are checked without going through the service itself.
class UploadTest : public ::testing::Test {
 protected:
  // The fixed clock makes the .orphans directory names and the signature timestamps predictable.
  // The second option, left empty, is AfterCommit; there is no signing key, so this service does
  // not sign.
  UploadTest()
      : store_(newStore(t.Dir() / "artifacts")),
        service(NewService(t.Store(), store_, &log.Logger(), {std::make_shared<base::FixedClock>(kNow), {}})) {
    // The slug "acme" becomes the first part of each storage path in these tests.
    projectID = exec("INSERT INTO projects (name, slug, description) VALUES ('Acme', 'acme', '')");
    userID =
        exec("INSERT INTO users (email, password_hash, role, is_active) VALUES ('ops@example.com', 'x', 'admin', 1)");
  }

  // Throws instead of asserting because it runs in the constructor's initialiser list.
  static std::shared_ptr<storage::LocalStore> newStore(const fs::path& root) {
    auto s = storage::NewLocal(root.string());
    if (!s) throw std::runtime_error(s.error().Message());
    return std::make_shared<storage::LocalStore>(std::move(*s));
  }

  // Runs one statement as it stands and throws when it fails. The result is of use only after an
  // INSERT; callers that update, delete or create triggers ignore it.
  std::int64_t exec(const std::string& sql) {
    auto done = t.DB().ExecContext(Context::Background(), sql);
    if (!done) throw std::runtime_error(done.error().Message());
    return done->LastInsertId;
  }

  // The smallest upload that succeeds: no build, platform, notes or checksum, and OnExisting::Fail
  // by default. Tests change single fields of it.
  UploadParams params(std::string version, std::string filename, std::string data) const {
    UploadParams p;
    p.ProjectID = projectID;
    p.Version = std::move(version);
    p.OriginalFilename = std::move(filename);
    p.Reader = bytes(std::move(data));
    return p;
  }

  base::Result<UploadResult> upload(UploadParams p) const {
    return service.Upload(Context::Background(), std::move(p));
  }

  // Must stay the directory that the constructor gives to newStore, or the file checks would look
  // at an empty place.
  fs::path root() const { return t.Dir() / "artifacts"; }

  // Needs .tmp to exist, since the iterator throws otherwise; the store has it even before the
  // first upload.
  std::vector<std::string> stagingFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root() / ".tmp")) names.push_back(e.path().filename().string());
    return names;
  }

  // Files in the artifact tree that no release row names: uploads must never leave any.
  std::vector<std::string> orphans() const {
    // Compares the disk with the table: walks the tree and asks for each regular file whether a
    // release has its relative path as storage_path.
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".tmp" || it->path().filename() == storage::kOrphansDir ||
          it->path().filename() == storage::kDeletingDir) {
        // Must come before the loop's increment, which is what would otherwise step into the
        // directory. Staged, orphaned and set-aside files have no row by design and would be
        // reported wrongly.
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      const std::string rel = fs::relative(it->path(), root()).string();
      std::int64_t n = 0;
      auto ok = t.DB()
                    .QueryRowContext(Context::Background(), "SELECT count(*) FROM releases WHERE storage_path = ?", rel)
                    .Scan(n);
      // A failed query counts as an orphan too, so a database error cannot make the check pass.
      if (!ok || n == 0) found.push_back(rel);
    }
    return found;
  }

  // Starts at -1, so a failed query matches none of the expected counts.
  std::int64_t releaseCount() const {
    std::int64_t n = -1;
    (void)t.DB().QueryRowContext(Context::Background(), "SELECT count(*) FROM releases").Scan(n);
    return n;
  }

  // Covers .tmp, the artifact tree and .deleting. It leaves out .orphans, where files may rightly
  // stay; tests that care about those use movedAside().
  void expectNothingLeftBehind() const {
    EXPECT_EQ(stagingFiles(), std::vector<std::string>{});
    EXPECT_EQ(orphans(), std::vector<std::string>{});
    EXPECT_EQ(setAside(), std::vector<storage::SetAside>{});
  }

  std::vector<storage::SetAside> setAside() const {
    auto listed = store_->ListSetAside();
    if (!listed) throw std::runtime_error(listed.error().Message());
    return *listed;
  }

  // Inserts an active key that may upload to all projects, and returns its ID for
  // UploadedByAPIKeyID.
  std::int64_t insertKey() {
    return exec(
        "INSERT INTO api_keys (name, key_prefix, key_hash, description, scope_mode, can_download, can_upload, "
        "can_delete, can_manage_projects, is_active) VALUES ('CI', 'tdwl_x', 'h', '', 'all_projects', 0, 1, 1, 0, 1)");
  }

  // An upload as the client API makes it.
  UploadParams published(std::string version, std::string filename, std::string data) const {
    UploadParams p = params(std::move(version), std::move(filename), std::move(data));
    p.Existing = OnExisting::KeepIfIdentical;
    return p;
  }

  // A file below the artifact root that no upload made.
  void put(const std::string& storagePath, const std::string& content) const {
    // The test may name a directory that no upload has created yet, and an ofstream does not make
    // one.
    fs::create_directories((root() / storagePath).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the service looks.
    std::ofstream(root() / storagePath) << content;
  }

  // The files moved below .orphans, relative to it.
  std::vector<std::string> movedAside() const {
    std::vector<std::string> found;
    // The directory is absent until something has been moved, and the iterator would throw on it.
    if (!fs::exists(root() / storage::kOrphansDir)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root() / storage::kOrphansDir)) {
      // Relative to .orphans, so a result starts with the time stamp, as in
      // 20261221T144501Z/acme/1.0/app.zip.
      if (e.is_regular_file()) found.push_back(fs::relative(e.path(), root() / storage::kOrphansDir).string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare with a plain list.
    std::sort(found.begin(), found.end());
    return found;
  }

  // The log line of one file moved aside.
  std::string movedLine(const std::string& storagePath) const {
    // Leaves out the time at the start of a real log line. Callers match the end of the text or
    // strip the times first.
    return "level=WARN msg=\"orphan artifact moved aside\" from=" + (root() / storagePath).string() +
           " to=" + (root() / storage::kOrphansDir / kStamp / storagePath).string() + "\n";
  }

  // The order matters: service is built from the database, the log and the store, so they are
  // declared before it and outlive it.
  testing::TestDatabase t;
  testing::LogCapture log;
  std::shared_ptr<storage::LocalStore> store_;
  Service service;
  std::int64_t projectID = 0;
  std::int64_t userID = 0;
};

// Follows one upload with all its fields set from the raw input to the row, the file on disk and
// the audit entry.
TEST_F(UploadTest, StreamsTheFileIntoPlaceAndRecordsTheRelease) {
  std::string data;
  // Stops at the first line that reaches 100,000 bytes, which is more than three times the
  // service's 32,768-byte step.
  for (int i = 0; data.size() < 100'000; ++i) data += "line " + std::to_string(i) + "\n";
  // The name is a full Windows path. Only its last part counts, lower-cased and with the space
  // replaced: "Setup App.EXE" becomes setup-app.exe.
  UploadParams p = params(" 1.2.0 ", "C:\\Downloads\\Setup App.EXE", "");
  p.Build = " 45 ";
  p.ReleaseNotes = " First cut. ";
  p.DeclaredType = "application/x-msdownload";
  p.UploadedByUserID = userID;
  p.Actor = {.UserID = userID, .Email = "ops@example.com", .ClientAddr = "192.0.2.1"};
  p.Reader = bytes(data, 10'000);  // ends on a short read: the last piece must be kept

  auto got = upload(std::move(p));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Project.Slug, "acme");
  const db::Release& r = got->Release;
  EXPECT_EQ(r.ProjectID, projectID);
  EXPECT_EQ(r.Version, "1.2.0");
  EXPECT_EQ(r.Build, "45");
  EXPECT_EQ(r.ReleaseNotes, "First cut.");
  EXPECT_EQ(r.Filename, "setup-app.exe");
  // The parts are slug, trimmed version, build and stored file name. Without a build that part is
  // left out, as in acme/1.0/app.zip elsewhere.
  EXPECT_EQ(r.StoragePath, "acme/1.2.0/45/setup-app.exe");
  EXPECT_EQ(r.SizeBytes, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(r.ChecksumSHA256, base::Sha256Hex(data));
  EXPECT_EQ(r.ChecksumSHA512, sha512Hex(data));
  EXPECT_EQ(r.Platform, "");
  // The content was recognised as text, and that wins over the declared application/x-msdownload.
  EXPECT_EQ(r.ContentType, "text/plain; charset=utf-8");
  EXPECT_EQ(r.UploadedByUserID, userID);
  EXPECT_TRUE(r.IsActive);
  EXPECT_EQ(ReadFile(root() / r.StoragePath), data);
  expectNothingLeftBehind();

  auto trail = t.Store().AuditLogs.List(Context::Background(), {});
  ASSERT_TRUE(trail) << trail.error().Message();
  // One upload writes exactly one entry, in the transaction that inserts the release.
  ASSERT_EQ(trail->Entries.size(), 1u);
  const db::AuditLog& entry = trail->Entries.front();
  EXPECT_EQ(entry.Action, "release.upload");
  EXPECT_EQ(entry.TargetType, "release");
  EXPECT_EQ(entry.TargetID, r.ID);
  EXPECT_EQ(entry.ActorUserID, userID);
  EXPECT_EQ(entry.ClientAddr, "192.0.2.1");
  // Compares the whole summary as text, so the order of its keys is part of what is checked, as
  // are the normalised values: version 1.2.0, not " 1.2.0 ".
  EXPECT_EQ(entry.Summary, R"({"project_id":)" + std::to_string(projectID) +
                               R"(,"project":"acme","version":"1.2.0","build":"45","filename":"setup-app.exe",)"
                               R"("size_bytes":)" +
                               std::to_string(data.size()) + R"(,"checksum_sha256":")" + r.ChecksumSHA256 + R"("})");
}

TEST_F(UploadTest, AFailingAuditEntryIsLoggedAndTheReleaseStored) {
  // RAISE(ABORT) undoes only the failing statement and leaves the surrounding transaction open.
  // That is what allows the release row, inserted in the same transaction, to be committed
  // although its audit entry is refused.
  exec("CREATE TRIGGER audit_refused BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  auto got = upload(params("1.0", "app.zip", "zip bytes"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(releaseCount(), 1);
  EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "zip bytes");
  EXPECT_NE(log.Text().find("level=ERROR msg=\"audit log write failed\" action=release.upload error=\"write audit "
                            "log: insert audit log: audit refused\""),
            std::string::npos)
      << log.Text();
}

// A file written whole by whoever received it, with its digest and head.
ReceivedFile receivedAt(const fs::path& path, const std::string& data) {
  // Written through a temporary stream, which is closed before the result is built, so the file is
  // complete when the service links it.
  std::ofstream(path, std::ios::binary) << data;
  // Signing stays null: a service with a key must then read Reader, while one without a key can
  // take the file over as it is.
  return ReceivedFile{.Path = path.string(),
                      .Size = static_cast<std::int64_t>(data.size()),
                      .SHA256 = base::Sha256Hex(data),
                      .SHA512 = sha512Hex(data),
                      .Head = data.substr(0, kSniffBufferSize)};
}

// The received file has to become the artifact by a hard link, with size, digests and head taken
// from ReceivedFile.
TEST_F(UploadTest, AReceivedFileIsTakenOverWithoutACopy) {
  testing::TempDir spool;
  // 9 bytes of PDF header and 200,000 more, so the head is a true prefix of 512 bytes. The content
  // type can only come from that head, since the reader fails at once.
  const std::string data = "%PDF-1.7 " + std::string(200'000, 'p');
  UploadParams p = params("2.0", "manual.pdf", "");
  p.Received = receivedAt(spool.Path() / "multipart-1", data);
  p.Reader = std::make_unique<failingReader>("");  // read only if no link were possible

  auto got = upload(std::move(p));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Release.SizeBytes, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(got->Release.ChecksumSHA256, base::Sha256Hex(data));
  EXPECT_EQ(got->Release.ChecksumSHA512, sha512Hex(data));
  EXPECT_EQ(got->Release.ContentType, "application/pdf");
  const fs::path stored = root() / got->Release.StoragePath;
  EXPECT_EQ(ReadFile(stored), data);
  // One file under two names: the artifact, and the received name its owner removes.
  EXPECT_TRUE(fs::equivalent(stored, spool.Path() / "multipart-1"));
  expectNothingLeftBehind();
}

// Refusals must also work when the bytes arrived as a finished file: one case fails on the missing
// version, the other on the zero size.
TEST_F(UploadTest, RefusedReceivedFilesLeaveNothingBehind) {
  testing::TempDir spool;
  const struct {
    std::string name;
    std::string version;
    std::string data;
    std::string want;
  } cases[] = {
      {"empty", "1.0", "", "uploaded artifact is empty"},
      {"no version", " ", "bytes", "release version is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadParams p = params(c.version, "a.bin", "");
    p.Received = receivedAt(spool.Path() / c.name, c.data);
    auto got = upload(std::move(p));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    expectNothingLeftBehind();
    // The received file belongs to whoever made it. A refused upload may remove its own link to it
    // but not this name.
    EXPECT_TRUE(fs::exists(spool.Path() / c.name));
  }
}

TEST_F(UploadTest, AReceivedFileOnAnotherFileSystemIsCopied) {
  struct stat a {
  }, b{};
  // A hard link cannot cross file systems, so the test needs two different devices. It is skipped
  // where /dev/shm is absent or lies on the same device as the artifact root.
  if (::stat("/dev/shm", &a) != 0 || ::stat(root().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  testing::TempDir other("/dev/shm");
  const std::string data(100'000, 'c');
  UploadParams p = params("3.0", "c.bin", "");
  p.Received = receivedAt(other.Path() / "multipart-2", data);
  // The same bytes as the received file, since this reader is the fallback when the link fails.
  p.Reader = bytes(data, 4096);
  auto got = upload(std::move(p));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Release.ChecksumSHA256, base::Sha256Hex(data));
  EXPECT_EQ(got->Release.ChecksumSHA512, sha512Hex(data));
  EXPECT_EQ(ReadFile(root() / got->Release.StoragePath), data);
  // Two separate files: the artifact is a copy, and removing the received one cannot affect it.
  EXPECT_FALSE(fs::equivalent(root() / got->Release.StoragePath, other.Path() / "multipart-2"));
  expectNothingLeftBehind();
}

// Uploads through a service that signs with a key of its own.
class SignedUploadTest : public UploadTest {
 protected:
  // Shares the database, store, log and time with the base fixture's service, so the helpers that
  // check rows and files hold for both. A null Random means nonces come from the operating system.
  SignedUploadTest()
      : key(newKey()),
        signer(NewService(t.Store(), store_, &log.Logger(),
                          {.Clock = std::make_shared<base::FixedClock>(kNow),
                           .AfterCommit = {},
                           .DeleteStepDone = {},
                           .SigningKey = key,
                           .Random = nullptr})) {}

  // A fresh random key for each call, so the tests compare verification results and not fixed
  // signature texts. Called twice, it gives the "other" key of the refusal cases.
  static std::shared_ptr<const signing::SigningKey> newKey() {
    base::CryptoRandom random;
    auto made = signing::GenerateKey(random);
    if (!made) throw std::runtime_error(made.error().Message());
    return std::make_shared<const signing::SigningKey>(std::move(*made));
  }

  base::Result<UploadResult> signedUpload(UploadParams p) const {
    return signer.Upload(Context::Background(), std::move(p));
  }

  // The release's signatures verify for data, the minisign one with comment.
  void expectSignedAs(const db::Release& release, const std::string& data, const std::string& comment) const {
    // The minisign signature covers the BLAKE2b-512 digest of the data. The callback accepts
    // whatever trusted comment was signed, so that a wrong one fails in the comparison below with
    // both texts shown.
    auto verified = signing::VerifyPrehashed(release.SignatureMinisign, key->Public(),
                                             signing::DigestOf(signing::DigestKind::Blake2b512, data),
                                             [](std::string_view) -> base::Result<void> { return {}; });
    ASSERT_TRUE(verified) << verified.error().Message();
    EXPECT_EQ(*verified, comment);
    // The second signature is plain Ed25519 over the data itself, not over a digest, and is stored
    // in Base64.
    auto raw = base::Base64Decode(release.SignatureEd25519);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(signing::VerifyMessage(key->Public().key, data, *raw));
  }

  // Declared before signer, which is built with it.
  std::shared_ptr<const signing::SigningKey> key;
  Service signer;
};

// The timestamp is kNow in whole Unix seconds: midnight of that day is 1797811200, and 14:45:01
// adds 53101. The half second is dropped.
constexpr std::string_view kComment = "timestamp:1797864301\tfile:app.tar.gz\tversion:1.2.0";

// A service with a key needs the bytes to pass its signing observers once. They can do so in the
// service's own read, or earlier, while the file was being received.
TEST_F(SignedUploadTest, EveryWayInIsSignedFromItsOneRead) {
  testing::TempDir spool;
  const std::string data = "\x1f\x8b" + std::string(300'000, 'z');
  // Plays the part of a receiver that feeds the observers while it stores the upload. The 300,002
  // bytes go in five pieces, the last of 20,002, because substr stops at the end of the data.
  const auto fed = [&](std::string_view bytes) {
    auto signing = signer.StartSigning();
    if (!signing || !*signing) throw std::runtime_error("no signing");
    for (std::size_t at = 0; at < bytes.size(); at += 70'000) (*signing)->Observe(bytes.substr(at, 70'000));
    return *signing;
  };
  const struct {
    std::string name;
    std::function<void(UploadParams&)> setUp;
  } cases[] = {
      {"read by the service", [&](UploadParams& p) { p.Reader = bytes(data, 4096); }},
      {"received with the signing that saw it",
       [&](UploadParams& p) {
         p.Received = receivedAt(spool.Path() / "fed", data);
         // With a signing that saw the whole file nothing needs reading again; the failing reader
         // set next would break the upload if the service tried.
         p.Received->Signing = fed(data);
         p.Reader = std::make_unique<failingReader>("");
       }},
      // Without one, the service reads the bytes itself rather than store a release it could not sign.
      {"received without a signing",
       [&](UploadParams& p) {
         p.Received = receivedAt(spool.Path() / "unfed", data);
         p.Reader = bytes(data, 1000);
       }},
  };
  // The cases share version and file name, so each takes its own build: three releases that do not
  // conflict, while the trusted comment, which names no build, stays the same.
  int build = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadParams p = params("1.2.0", "app.tar.gz", "");
    p.Build = std::to_string(++build);
    c.setUp(p);
    auto got = signedUpload(std::move(p));
    ASSERT_TRUE(got) << got.error().Message();
    expectSignedAs(got->Release, data, std::string(kComment));
    // Reads the row back, because the returned release alone would not show that both signatures
    // were stored.
    auto stored = t.Store().Releases.GetByID(Context::Background(), got->Release.ID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->SignatureMinisign, got->Release.SignatureMinisign);
    EXPECT_EQ(stored->SignatureEd25519, got->Release.SignatureEd25519);
  }
  expectNothingLeftBehind();
}

// A signature sent along has to pass three checks: the service's key made it, it fits the bytes,
// and its trusted comment names the version being uploaded.
TEST_F(SignedUploadTest, ASentSignatureIsStoredOnlyWhenItVerifies) {
  const std::string data = "release bytes";
  // Signs any content with any key and comment, so each case can get exactly one thing wrong.
  const auto minisig = [&](const signing::SigningKey& by, std::string_view content, std::string_view comment) {
    auto made = signing::SignPrehashed(by, signing::DigestOf(signing::DigestKind::Blake2b512, content), comment);
    if (!made) throw std::runtime_error(made.error().Message());
    return *made;
  };
  const auto other = newKey();
  // Its timestamp 1 differs from what the service would write for kNow, so finding this exact text
  // in the row shows that the sent signature was stored and not replaced.
  const std::string good = minisig(*key, data, "timestamp:1\tfile:app.tar.gz\tversion:1.2.0");
  const struct {
    std::string name;
    std::string signature;
    std::string want;  // "" when accepted
  } cases[] = {
      {"by the key, of the bytes, for the version", good, ""},
      {"by another key", minisig(*other, data, "version:1.2.0"),
       "release signature does not verify: minisign signature is by key " + signing::KeyIDHex(other->Public().id) +
           ", not " + signing::KeyIDHex(key->Public().id)},
      {"of other bytes", minisig(*key, "other bytes", "version:1.2.0"),
       "release signature does not verify: minisign signature does not match the file"},
      {"for another version", minisig(*key, data, "version:1.2.1"),
       "release signature does not verify: trusted comment does not name version 1.2.0"},
      {"not a signature", "hello", "release signature does not verify: malformed minisign signature"},
  };
  // A new build for each case, so that a refusal cannot come from the release stored by the first
  // one.
  int build = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadParams p = params("1.2.0", "app.tar.gz", data);
    p.Build = std::to_string(++build);
    p.Signature = c.signature;
    auto got = signedUpload(std::move(p));
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->Release.SignatureMinisign, good);
      // Only the minisign part is taken from the client; the service still makes the raw Ed25519
      // signature with its key.
      auto raw = base::Base64Decode(got->Release.SignatureEd25519);
      ASSERT_TRUE(raw);
      EXPECT_TRUE(signing::VerifyMessage(key->Public().key, data, *raw));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), ErrSignatureInvalid));
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // The one accepted case is the only one that added a row.
  EXPECT_EQ(releaseCount(), 1);
  expectNothingLeftBehind();
}

TEST_F(SignedUploadTest, WithoutAKeyNothingIsSignedAndASentSignatureIsRefused) {
  auto plain = upload(params("1.0", "a.bin", "abc"));
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->Release.SignatureMinisign, "");
  EXPECT_EQ(plain->Release.SignatureEd25519, "");
  auto none = service.StartSigning();
  // A missing key is not an error here: the call succeeds with a null pointer, which a caller has
  // to check before it feeds any bytes.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);

  UploadParams p = params("1.1", "a.bin", "abc");
  // Not a complete signature, but the missing key is noticed before the text is judged, so the
  // error is ErrSigningNotConfigured and not ErrSignatureInvalid.
  p.Signature = "untrusted comment: x\n";
  auto got = upload(std::move(p));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrSigningNotConfigured));
  EXPECT_EQ(releaseCount(), 1);
  expectNothingLeftBehind();
}

TEST_F(UploadTest, AVeryLongExtensionIsCutToAStorableName) {
  auto got = upload(params("1.0", "notes." + std::string(400, 'x'), "data"));
  ASSERT_TRUE(got) << got.error().Message();
  // "notes." takes 6 bytes and 249 remain for the extension, 255 in all, the longest file name
  // common file systems accept.
  EXPECT_EQ(got->Release.Filename, "notes." + std::string(249, 'x'));
  EXPECT_EQ(ReadFile(root() / got->Release.StoragePath), "data");
  expectNothingLeftBehind();
}

// Content sniffing works on a buffer filled over several reads, not on whatever the first read
// returns.
TEST_F(UploadTest, SniffingSeesTheFirstBytesAcrossSmallReads) {
  const std::string zip(
      "PK\x03\x04"
      "zipped content",
      18);
  UploadParams p = params("1.0", "app.bin", "");
  // Three bytes per read split the four-byte ZIP signature, so a service that sniffed only the
  // first piece would miss it.
  p.Reader = bytes(zip, 3);
  auto got = upload(std::move(p));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Release.ContentType, "application/zip");
}

TEST_F(UploadTest, UnrecognisedContentTakesTheDeclaredType) {
  UploadParams p = params("1.0", "app.bin", std::string("\x01\x02\x03\x04", 4));
  // Used because the bytes match no known format. It is stored lower-cased and without its
  // parameter: "Application/Zip; name=x" becomes application/zip.
  p.DeclaredType = "Application/Zip; name=x";
  auto got = upload(std::move(p));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Release.ContentType, "application/zip");
  EXPECT_EQ(got->Release.StoragePath, "acme/1.0/app.bin");
}

// One case for each of several steps at which an upload can fail, from the project lookup to a
// stream that breaks midway. The 70,000 bytes before the break are more than two full 32,768-byte
// steps, so a staging file with content exists by then; the 65-character platform is one over
// kPlatformLimit.
TEST_F(UploadTest, RefusedUploadsLeaveNothingBehind) {
  const struct {
    std::string name;
    std::function<void(UploadParams&)> change;
    std::string wantError;
  } cases[] = {
      {"missing project", [](UploadParams& p) { p.ProjectID = 999; }, "load upload project: record not found"},
      {"blank version", [](UploadParams& p) { p.Version = " \t"; }, "release version is required"},
      {"no file name", [](UploadParams& p) { p.OriginalFilename = "C:\\dir\\."; }, "uploaded file name is invalid"},
      {"upper-case platform", [](UploadParams& p) { p.Platform = "Linux"; }, "release platform is invalid"},
      {"platform with a slash", [](UploadParams& p) { p.Platform = "linux/x86_64"; }, "release platform is invalid"},
      {"platform too long", [](UploadParams& p) { p.Platform = std::string(65, 'p'); }, "release platform is invalid"},
      {"empty file", [](UploadParams& p) { p.Reader = bytes(""); }, "uploaded artifact is empty"},
      {"no reader", [](UploadParams& p) { p.Reader = nullptr; }, "uploaded artifact is empty"},
      {"stream breaks", [](UploadParams& p) { p.Reader = std::make_unique<failingReader>(std::string(70'000, 'x')); },
       "read upload stream: connection reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadParams p = params("1.0", "app.zip", "content");
    // Applied to an upload that would otherwise succeed, so the changed field is the only possible
    // reason for the refusal.
    c.change(p);
    auto got = upload(std::move(p));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.wantError);
    expectNothingLeftBehind();
  }
  EXPECT_EQ(releaseCount(), 0);
  // The table compares only texts. This repeats the missing project to show that the wrapped error
  // still tests as ErrNotFound, which callers branch on.
  EXPECT_TRUE(base::Is(upload([&] {
                         auto p = params("1.0", "app.zip", "x");
                         p.ProjectID = 999;
                         return p;
                       }())
                           .error(),
                       db::ErrNotFound));
}

TEST_F(UploadTest, AFailedWriteRemovesTheStagingFile) {
  // A file-size limit makes the staging write fail like a full disk would.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, as set above, write fails with EFBIG instead.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Falls inside the second 32,768-byte step, so the failure comes after part of the file is
  // already written. Only the soft limit is lowered, which the process may raise again.
  small.rlim_cur = 50'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = upload(params("1.0", "app.zip", std::string(100'000, 'x')));
  // Restored before the result is examined: the limit holds for the whole process, and a failed
  // assertion would leave it in force for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(got);
  // The path of the staging file stands between the two fixed parts and varies, so only the ends
  // are compared.
  EXPECT_TRUE(got.error().Message().starts_with("write temp artifact: write ")) << got.error().Message();
  EXPECT_TRUE(got.error().Message().ends_with(": file too large")) << got.error().Message();
  expectNothingLeftBehind();
}

// With OnExisting::Fail the storage path is contested before the row is: the commit refuses, and
// the database never sees the second release.
TEST_F(UploadTest, ATakenStoragePathFailsAtTheCommitAndKeepsTheFirstFile) {
  ASSERT_TRUE(upload(params("1.0 beta", "app.zip", "first")));
  // The first is the same version again. The second is a different version that maps to the same
  // directory, since the space in "1.0 beta" becomes a dash in the path.
  for (const std::string version : {"1.0 beta", "1.0-beta"}) {
    SCOPED_TRACE(version);
    auto got = upload(params(version, "app.zip", "second"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "store artifact: artifact already exists at acme/1.0-beta/app.zip");
    // Callers that test for a conflict must not match here; in this mode a taken path is an
    // ordinary storage failure.
    EXPECT_FALSE(base::Is(got.error(), db::ErrConflict));
    EXPECT_EQ(ReadFile(root() / "acme/1.0-beta/app.zip"), "first");
    expectNothingLeftBehind();
  }
  EXPECT_EQ(releaseCount(), 1);
  EXPECT_EQ(movedAside(), std::vector<std::string>{}) << "a file with its row is no orphan";
  EXPECT_EQ(log.Text(), "");
}

// Without a row to own it, a file left at the path would block that version for good. The upload
// has to move it away and commit again.
TEST_F(UploadTest, AnOrphanAtTheStoragePathIsMovedAsideAndTheUploadGoesOn) {
  const fs::path orphan = root() / "acme/1.0/app.zip";
  put("acme/1.0/app.zip", "left by a crash");

  auto got = upload(params("1.0", "app.zip", "new upload"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Release.StoragePath, "acme/1.0/app.zip");
  EXPECT_EQ(ReadFile(orphan), "new upload");
  EXPECT_EQ(movedAside(), std::vector<std::string>{std::string(kStamp) + "/acme/1.0/app.zip"});
  EXPECT_EQ(ReadFile(root() / storage::kOrphansDir / kStamp / "acme/1.0/app.zip"), "left by a crash");
  const std::string logged = log.Text();
  // The line starts with its time, so only its end can be compared; the count below makes sure it
  // is the sole line.
  EXPECT_TRUE(logged.ends_with(movedLine("acme/1.0/app.zip"))) << logged;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
  expectNothingLeftBehind();
}

// Path parts can collide across fields: version 1.0 with build app.zip needs a directory where
// version 1.0 without a build wants a file.
TEST_F(UploadTest, ADirectoryAtTheStoragePathIsNoOrphan) {
  // Version 1.0 with build "app.zip" owns this directory.
  UploadParams withBuild = params("1.0", "inner.zip", "inner");
  // Puts the first artifact at acme/1.0/app.zip/inner.zip.
  withBuild.Build = "app.zip";
  ASSERT_TRUE(upload(std::move(withBuild)));
  auto got = upload(params("1.0", "app.zip", "second"));
  ASSERT_FALSE(got);
  // The directory itself has no row either, but moving it aside would take along an artifact that
  // has one. The upload must fail instead.
  EXPECT_EQ(got.error().Message(), "store artifact: artifact already exists at acme/1.0/app.zip");
  EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip/inner.zip"), "inner");
  EXPECT_EQ(movedAside(), std::vector<std::string>{});
  expectNothingLeftBehind();
}

TEST_F(UploadTest, AFileThatAnotherUploadIsCommittingIsNoOrphan) {
  // The second upload arrives while the first has its file in place but no row yet.
  bool raced = false;
  // Empty until the hook has run, which lets the test tell "never started" from "refused".
  std::optional<base::Result<UploadResult>> second;
  // The hook refers to the service being built here. That works because it is called only during
  // an upload, when racing is complete.
  const Service racing =
      NewService(t.Store(), store_, &log.Logger(), {std::make_shared<base::FixedClock>(kNow), [&](std::string_view) {
                                                      // exchange returns the old value, so only the first
                                                      // call starts a nested upload; without this, an
                                                      // upload that commits inside the hook would start
                                                      // yet another.
                                                      if (std::exchange(raced, true)) return;
                                                      second = racing.Upload(Context::Background(),
                                                                             params("1.0", "app.zip", "second"));
                                                    }});
  auto first = racing.Upload(Context::Background(), params("1.0", "app.zip", "first"));
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(*second);
  // The file has no row at this moment and looks like an orphan to the database. The set of paths
  // being committed is what stops the second upload from moving it.
  EXPECT_EQ(second->error().Message(), "store artifact: artifact already exists at acme/1.0/app.zip");
  EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "first");
  EXPECT_EQ(movedAside(), std::vector<std::string>{});
  EXPECT_EQ(releaseCount(), 1);
  expectNothingLeftBehind();
}

// Runs the pass over an empty store, over a mix of owned and stray files, and over its own result.
TEST_F(UploadTest, MoveAsideOrphansTakesOnlyFilesWithoutARow) {
  auto none = service.MoveAsideOrphans(Context::Background());
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, 0u) << "an empty store";

  UploadParams withBuild = params("1.0", "app.zip", "kept");
  // Puts the owned file in acme/1.0/45, next to the stray other.zip, so ownership must be decided
  // by file and not by directory.
  withBuild.Build = "45";
  ASSERT_TRUE(upload(std::move(withBuild)));
  ASSERT_TRUE(upload(params("2.0", "app.zip", "kept too")));
  // In sorted order, because both the moved files and the log lines are compared in sequence. They
  // cover an unknown file beside a known one, a path of unusual depth and a file directly at the
  // root.
  const std::vector<std::string> strays = {"acme/1.0/45/other.zip", "acme/3.0/app.zip", "old/deep/er/file.bin",
                                           "stray.txt"};
  for (const std::string& stray : strays) put(stray, "stray " + stray);
  // Stands for an upload still being staged when the pass runs; it must neither be moved nor
  // counted.
  put(".tmp/in-progress", "staging");
  const fs::path staging = root() / ".tmp/in-progress";

  auto moved = service.MoveAsideOrphans(Context::Background());
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(*moved, strays.size());
  std::vector<std::string> want;
  std::string wantLog;
  for (const std::string& stray : strays) {
    want.push_back(std::string(kStamp) + "/" + stray);
    EXPECT_EQ(ReadFile(root() / storage::kOrphansDir / kStamp / stray), "stray " + stray);
    EXPECT_FALSE(fs::exists(root() / stray));
    wantLog += movedLine(stray);
  }
  EXPECT_EQ(movedAside(), want);
  const std::string logged = log.Text();
  // Each line starts with its time; the rest is fixed.
  std::string withoutTimes;
  // Cuts the captured text line by line; at moves to just past each newline, so the loop ends with
  // the last complete line.
  for (std::size_t at = 0; at < logged.size();) {
    const std::size_t end = logged.find('\n', at) + 1;
    const std::string line = logged.substr(at, end - at);
    // Keeps the text from "level=" on. If a line had no such field, npos + 1 would wrap to 0 and
    // the whole line would be kept, which then fails the comparison.
    withoutTimes += line.substr(line.find(" level=") + 1);
    at = end;
  }
  EXPECT_EQ(withoutTimes, wantLog);
  EXPECT_EQ(ReadFile(root() / "acme/1.0/45/app.zip"), "kept");
  EXPECT_EQ(ReadFile(root() / "acme/2.0/app.zip"), "kept too");
  EXPECT_EQ(ReadFile(staging), "staging");

  // Nothing is left to move, and what was moved stays where it went.
  auto again = service.MoveAsideOrphans(Context::Background());
  ASSERT_TRUE(again) << again.error().Message();
  // The files now lie below .orphans, which the pass skips; otherwise each start would move them
  // one level deeper.
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(movedAside(), want);
  EXPECT_EQ(releaseCount(), 2);
}

// Tries each bad value in each text field, 16 uploads in all, then one upload whose fields are
// valid text beyond ASCII.
TEST_F(UploadTest, TextFieldsMustBeUTF8WithoutNulBytes) {
  // The NUL case needs the explicit length 2, as a plain literal would stop at the NUL. The
  // truncated sequence has two of its three bytes, and the overlong form spells "/" in two bytes,
  // which UTF-8 forbids.
  const struct {
    const char* name;
    std::string bad;
  } values[] = {
      {"NUL", std::string("1\0", 2)},
      {"invalid byte", "1\xff"},
      {"truncated sequence", "1\xe2\x82"},
      {"overlong form", "1\xc0\xaf"},
  };
  // The file name and notes get text around the bad value, so the check has to find it in the
  // middle of a string too.
  const struct {
    const char* name;
    std::function<void(UploadParams&, const std::string&)> set;
    std::string wantError;
  } fields[] = {
      {"version", [](UploadParams& p, const std::string& v) { p.Version = v; },
       "release version must be valid UTF-8 text without NUL bytes"},
      {"build", [](UploadParams& p, const std::string& v) { p.Build = v; },
       "release build must be valid UTF-8 text without NUL bytes"},
      {"file name", [](UploadParams& p, const std::string& v) { p.OriginalFilename = v + ".zip"; },
       "uploaded file name must be valid UTF-8 text without NUL bytes"},
      {"release notes", [](UploadParams& p, const std::string& v) { p.ReleaseNotes = "Notes " + v; },
       "release notes must be valid UTF-8 text without NUL bytes"},
  };
  for (const auto& field : fields) {
    for (const auto& value : values) {
      SCOPED_TRACE(std::string(field.name) + ", " + value.name);
      UploadParams p = params("1.0", "app.zip", "content");
      field.set(p, value.bad);
      auto got = upload(std::move(p));
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), field.wantError);
      expectNothingLeftBehind();
    }
  }
  EXPECT_EQ(releaseCount(), 0);
  // Counts the entries below the root. A single one means the refusals came before any project or
  // version directory was made.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root()), fs::recursive_directory_iterator()), 1)
      << "only .tmp";

  UploadParams unicode = params("Ünïcödé ✓", "Ünïcödé ✓.zip", "content");
  unicode.Build = "ß ✓";
  unicode.ReleaseNotes = "Ünïcödé ✓";
  auto got = upload(std::move(unicode));
  ASSERT_TRUE(got) << got.error().Message();
  // The text columns keep what the client sent; only the storage path below is lower-cased and
  // loses the check mark.
  EXPECT_EQ(got->Release.Version, "Ünïcödé ✓");
  EXPECT_EQ(got->Release.Build, "ß ✓");
  EXPECT_EQ(got->Release.ReleaseNotes, "Ünïcödé ✓");
  EXPECT_EQ(got->Release.StoragePath, "acme/ünïcödé/ß/ünïcödé.zip");
}

TEST_F(UploadTest, ARepeatedVersionAndBuildIsAConflictAndItsFileIsDeleted) {
  ASSERT_TRUE(upload(params("1.0", "app.zip", "first")));
  // Another file name gives another storage path, so the commit succeeds and the conflict appears
  // at the insert. By then the file is in place and has to be removed again.
  auto got = upload(params("1.0", "other.zip", "second"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), db::ErrConflict));
  // The text joins two errors with a newline: the conflict that callers test for, and the database
  // failure behind it, whose exact wording is left open.
  EXPECT_TRUE(got.error().Message().starts_with("create release metadata: record conflict\ninsert release: "))
      << got.error().Message();
  EXPECT_FALSE(fs::exists(root() / "acme/1.0/other.zip"));
  EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "first");
  expectNothingLeftBehind();
  EXPECT_EQ(releaseCount(), 1);
}

// The digest is checked on both ways in: computed while streaming, and handed over with a received
// file.
TEST_F(UploadTest, TheNamedChecksumMustMatchTheBytes) {
  testing::TempDir spool;
  const std::string data = "release bytes";
  std::string upper = base::Sha256Hex(data);
  // A client may write the digest in capitals; the comparison must accept it, and the row must
  // still hold the lower-case form.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const std::string other = base::Sha256Hex("other bytes");
  const struct {
    const char* name;
    std::string expected;
    bool received;      // as a spooled multipart file
    const char* error;  // nullptr: stored
  } cases[] = {
      {"streamed mismatch", other, false, "checksum mismatch"},
      {"received mismatch", other, true, "checksum mismatch"},
      {"not hex", std::string(64, 'g'), false, "release checksum must be 64 hexadecimal digits"},
      {"too short", other.substr(1), true, "release checksum must be 64 hexadecimal digits"},
      {"upper case", upper, true, nullptr},
  };
  // All cases use version 1.0, and the refused ones expect an empty table, so the accepted case
  // has to stay last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadParams p = params("1.0", "app.zip", data);
    p.ExpectedSHA256 = c.expected;
    if (c.received) p.Received = receivedAt(spool.Path() / c.name, data);
    auto got = upload(std::move(p));
    if (c.error == nullptr) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->Release.ChecksumSHA256, base::Sha256Hex(data));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_EQ(releaseCount(), 0);
    }
    expectNothingLeftBehind();
  }
  // Repeats the mismatch to check the error's identity, which the text comparison in the table
  // does not show.
  EXPECT_TRUE(base::Is(upload([&] {
                         auto p = params("2.0", "app.zip", data);
                         p.ExpectedSHA256 = other;
                         return p;
                       }())
                           .error(),
                       ErrChecksumMismatch));
}

TEST_F(UploadTest, AnUploadByKeyNamesTheKey) {
  const std::int64_t key = insertKey();
  UploadParams p = published("1.0", "app.zip", "bytes");
  p.UploadedByAPIKeyID = key;
  auto got = upload(std::move(p));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->AlreadyStored);
  EXPECT_EQ(got->Release.UploadedByAPIKeyID, key);
  // The uploader is recorded as given: a key without a user leaves the user column empty.
  EXPECT_FALSE(got->Release.UploadedByUserID);
}

// A publish with KeepIfIdentical may be repeated: the same version and bytes give back the stored
// release, while a difference in bytes, a withdrawn release or a path owned by another release is
// a conflict.
TEST_F(UploadTest, ARepeatedPublishOfTheSameBytesKeepsTheStoredRelease) {
  auto first = upload(published("1.0", "app.zip", "first bytes"));
  ASSERT_TRUE(first) << first.error().Message();
  UploadParams withBuild = published("1.0", "app.zip", "built");
  // Shares version and file name with the first release but not its build, so the lookup must use
  // the build to pick the right one.
  withBuild.Build = "7";
  ASSERT_TRUE(upload(std::move(withBuild)));
  auto withdrawn = upload(published("0.9", "app.zip", "old bytes"));
  ASSERT_TRUE(withdrawn);
  // Withdraws the release but keeps its row and file, so the last case finds identical bytes and
  // still has to be refused.
  exec("UPDATE releases SET is_active = 0 WHERE id = " + std::to_string(withdrawn->Release.ID));

  const struct {
    const char* name;
    std::string version;
    std::string filename;
    std::string data;
    std::int64_t same;  // the release returned; 0: ErrConflict
  } cases[] = {
      {"same bytes", "1.0", "app.zip", "first bytes", first->Release.ID},
      {"same bytes under another file name", " 1.0 ", "App (copy).zip", "first bytes", first->Release.ID},
      {"other bytes", "1.0", "app.zip", "second bytes", 0},
      {"other bytes under another file name", "1.0", "other.zip", "second bytes", 0},
      {"a version with the same storage path", "1.0 ", "app.zip", "first bytes", first->Release.ID},
      {"another version with that storage path", "1-0", "app.zip", "x", 0},
      {"a withdrawn release", "0.9", "app.zip", "old bytes", 0},
  };
  // A fourth release, written by hand, owns acme/1-0/app.zip under version 1.0.0. Publishing
  // version "1-0" finds no release of its own but reaches that path. The project_id 1 is the
  // fixture's project, the first row of a new database.
  exec(
      "INSERT INTO releases (project_id, version, build, filename, storage_path, checksum_sha256, size_bytes, "
      "content_type, release_notes, is_active) VALUES (1, '1.0.0', '', 'app.zip', 'acme/1-0/app.zip', 'c', 1, "
      "'application/zip', '', 1)");
  // The file must exist for the path to be taken, and it counts as owned because of the row above.
  put("acme/1-0/app.zip", "y");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = upload(published(c.version, c.filename, c.data));
    if (c.same == 0) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), db::ErrConflict)) << got.error().Message();
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_TRUE(got->AlreadyStored);
      // The returned ID proves that the stored release came back, also when the new file name or
      // the spacing of the version differed.
      EXPECT_EQ(got->Release.ID, c.same);
      EXPECT_EQ(got->Project.ID, projectID);
    }
    // Still the four rows of the set-up: none of these uploads may add one, whether it succeeds or
    // not.
    EXPECT_EQ(releaseCount(), 4);
    EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "first bytes");
    expectNothingLeftBehind();
  }
}

// The platform is part of what identifies a release, next to version and build, and it has its own
// directory in the storage path.
TEST_F(UploadTest, EachPlatformHasItsOwnReleaseOfAVersionAndItsOwnRetries) {
  UploadParams linux = published("1.0", "app.tar.gz", "linux bytes");
  linux.Platform = " linux-x86_64 ";
  auto first = upload(std::move(linux));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Release.Platform, "linux-x86_64");
  // The platform's directory has a leading underscore, after version and build; a release for any
  // platform has no such part.
  EXPECT_EQ(first->Release.StoragePath, "acme/1.0/_linux-x86_64/app.tar.gz");
  UploadParams longest = published("1.0", "app.tar.gz", "long bytes");
  // Exactly 64 characters, the longest allowed; the refusal cases use 65.
  longest.Platform = std::string(kPlatformLimit, 'p');
  ASSERT_TRUE(upload(std::move(longest)));

  const struct {
    const char* name;
    std::string platform;
    std::string data;
    std::int64_t same;  // the release returned; 0: a new one; -1: ErrConflict
  } cases[] = {
      {"same platform, same bytes", "linux-x86_64", "linux bytes", first->Release.ID},
      {"same platform, other bytes", "linux-x86_64", "other bytes", -1},
      {"another platform, same file name", "darwin-aarch64", "mac bytes", 0},
      {"any platform", "", "linux bytes", 0},
      {"any platform again, other bytes", "", "other bytes", -1},
  };
  std::int64_t count = releaseCount();
  // The order matters: the last case conflicts only because the one before it stored a release for
  // any platform.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadParams p = published("1.0", "app.tar.gz", c.data);
    p.Platform = c.platform;
    auto got = upload(std::move(p));
    if (c.same < 0) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), db::ErrConflict)) << got.error().Message();
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      // Both a new release and an identical one end in success; the flag is what tells them apart.
      EXPECT_EQ(got->AlreadyStored, c.same != 0);
      if (c.same != 0) {
        EXPECT_EQ(got->Release.ID, c.same);
      } else {
        ++count;
      }
      EXPECT_EQ(got->Release.Platform, c.platform);
      // Holds for repeats too, as their bytes equal those already stored at that path.
      EXPECT_EQ(ReadFile(root() / got->Release.StoragePath), c.data);
    }
    EXPECT_EQ(releaseCount(), count);
    expectNothingLeftBehind();
  }
  EXPECT_EQ(ReadFile(root() / "acme/1.0/_linux-x86_64/app.tar.gz"), "linux bytes");
}

TEST_F(UploadTest, APublishRacingTheSameReleaseGetsItOrAConflict) {
  // The second publish arrives while the first has its file in place but no row yet.
  for (const char* filename : {"app.zip", "other.zip"}) {
    SCOPED_TRACE(filename);
    // Each round needs an empty table and, with the next line, an empty project directory, or the
    // release of the round before would answer the first publish.
    exec("DELETE FROM releases");
    fs::remove_all(root() / "acme");
    bool raced = false;
    std::optional<base::Result<UploadResult>> second;
    const Service racing =
        NewService(t.Store(), store_, &log.Logger(),
                   {std::make_shared<base::FixedClock>(kNow), [&](std::string_view) {
                      // In the second round the nested publish gets as far as its own commit and
                      // calls this hook again; the flag keeps it from nesting further.
                      if (std::exchange(raced, true)) return;
                      second = racing.Upload(Context::Background(), published("1.0", filename, "same bytes"));
                    }});
    auto first = racing.Upload(Context::Background(), published("1.0", "app.zip", "same bytes"));
    ASSERT_TRUE(second.has_value());
    // Under the same storage path the second cannot wait for the first's row;
    // under another one it stores its own and the first returns it.
    if (std::string_view(filename) == "app.zip") {
      ASSERT_TRUE(first) << first.error().Message();
      // The bytes are identical, but the first upload has no row yet that could be returned, so
      // the second gets a conflict that its client can retry.
      ASSERT_FALSE(*second);
      EXPECT_TRUE(base::Is(second->error(), db::ErrConflict)) << second->error().Message();
    } else {
      ASSERT_TRUE(*second) << (*second).error().Message();
      ASSERT_TRUE(first) << first.error().Message();
      // Here the nested publish inserts its row first. The outer insert then fails, and the upload
      // must look again, drop its own app.zip and return the other's release.
      EXPECT_TRUE(first->AlreadyStored);
      EXPECT_EQ(first->Release.ID, (*second)->Release.ID);
    }
    EXPECT_EQ(releaseCount(), 1);
    expectNothingLeftBehind();
  }
}

TEST_F(UploadTest, DeleteRemovesTheRowAndTheFile) {
  auto stored = upload(params("1.0", "app.zip", "bytes"));
  ASSERT_TRUE(stored) << stored.error().Message();
  // A neighbour in the same project, to show that only the named release and its file go. Its
  // higher ID also keeps SQLite from giving the next row the ID just deleted.
  auto kept = upload(params("2.0", "app.zip", "kept"));
  ASSERT_TRUE(kept);
  ASSERT_TRUE(service.Delete(Context::Background(), stored->Release, {}));
  EXPECT_FALSE(fs::exists(root() / "acme/1.0/app.zip"));
  EXPECT_EQ(ReadFile(root() / "acme/2.0/app.zip"), "kept");
  EXPECT_EQ(releaseCount(), 1);
  expectNothingLeftBehind();

  // The path is free again, and a second delete finds no row.
  auto again = upload(params("1.0", "app.zip", "new bytes"));
  ASSERT_TRUE(again) << again.error().Message();
  // Uses the outdated release record on purpose. Its path now belongs to the new upload, so the
  // missing row has to be noticed before any file is touched.
  auto twice = service.Delete(Context::Background(), stored->Release, {});
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().SameAs(db::ErrNotFound));
  EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "new bytes");

  // A release whose file is gone already is deleted all the same.
  fs::remove(root() / "acme/1.0/app.zip");
  ASSERT_TRUE(service.Delete(Context::Background(), again->Release, {}));
  EXPECT_EQ(releaseCount(), 1);
  // Neither a missing file nor a delete of an unknown release is worth a warning.
  EXPECT_EQ(log.Text(), "");
}

// Deletes twice, first with the audit table refusing entries and then without, to show that a lost
// entry does not stop a delete and that a written one names the actor.
TEST_F(UploadTest, ADeleteIsRecordedWithItsActorAndGoesThroughWhenItsEntryFails) {
  auto stored = upload(params("1.0", "app.zip", "bytes"));
  ASSERT_TRUE(stored) << stored.error().Message();
  auto other = upload(params("2.0", "app.zip", "other bytes"));
  ASSERT_TRUE(other) << other.error().Message();
  const audit::Actor key{.APIKeyID = 7, .KeyPrefix = "tdwl_abcd", .ClientAddr = "192.0.2.9"};

  // As in the upload test, the abort undoes the audit insert alone, and the row delete in the same
  // transaction still goes through.
  exec("CREATE TRIGGER audit_refused BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  ASSERT_TRUE(service.Delete(Context::Background(), other->Release, key));
  EXPECT_FALSE(fs::exists(root() / "acme/2.0/app.zip"));
  EXPECT_EQ(releaseCount(), 1);
  EXPECT_NE(log.Text().find("level=ERROR msg=\"audit log write failed\" action=release.delete"), std::string::npos)
      << log.Text();
  expectNothingLeftBehind();

  exec("DROP TRIGGER audit_refused");
  ASSERT_TRUE(service.Delete(Context::Background(), stored->Release, key));
  // The uploads wrote entries of their own, so the list is narrowed to deletes. It holds one,
  // since the entry of the first delete was refused.
  auto trail = t.Store().AuditLogs.List(Context::Background(), {.Action = "release.delete"});
  ASSERT_TRUE(trail) << trail.error().Message();
  ASSERT_EQ(trail->Entries.size(), 1u);
  const db::AuditLog& entry = trail->Entries.front();
  EXPECT_EQ(entry.TargetID, stored->Release.ID);
  EXPECT_EQ(entry.ActorAPIKeyID, 7);
  EXPECT_EQ(entry.ActorKeyPrefix, "tdwl_abcd");
  EXPECT_EQ(entry.ClientAddr, "192.0.2.9");
  // The summary must describe the release although its row is gone by now.
  EXPECT_NE(entry.Summary.find(R"("project":"acme","version":"1.0")"), std::string::npos) << entry.Summary;
}

TEST_F(UploadTest, ADeleteThatLosesItsRowLeavesTheFileOfANewerReleaseAtThatPath) {
  auto stored = upload(params("1.0", "app.zip", "bytes"));
  ASSERT_TRUE(stored) << stored.error().Message();
  // Between this delete's check and its row delete, another delete takes the
  // row and a new upload the path: the file set aside is the newer release's.
  const Service racing = NewService(t.Store(), store_, &log.Logger(),
                                    {.Clock = nullptr, .AfterCommit = nullptr, .DeleteStepDone = [&](DeleteStep s) {
                                       // The hook runs after both steps; the change belongs
                                       // between setting the file aside and deleting the row.
                                       if (s != DeleteStep::FileSetAside) return;
                                       // Stands for another delete and a new upload in one
                                       // statement: the row of the old ID disappears, and a
                                       // release 99 names the same path. The table has a single
                                       // row, so no filter is needed.
                                       exec("UPDATE releases SET version = '1.0 again', id = 99");
                                     }});
  auto got = racing.Delete(Context::Background(), stored->Release, {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().SameAs(db::ErrNotFound));
  // The row delete finds nothing, but release 99 names the path, so the file has to go back
  // instead of being removed.
  EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "bytes");
  EXPECT_EQ(releaseCount(), 1);
  expectNothingLeftBehind();
}

TEST_F(UploadTest, AFailedRowDeletePutsTheFileBack) {
  auto stored = upload(params("1.0", "app.zip", "bytes"));
  ASSERT_TRUE(stored) << stored.error().Message();
  // Lets the delete get as far as its row, with the file already aside, and fail there.
  exec("CREATE TRIGGER keep_releases BEFORE DELETE ON releases BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto got = service.Delete(Context::Background(), stored->Release, {});
  ASSERT_FALSE(got);
  // The trigger's own text comes last, after the wraps of the service and of the database layer.
  EXPECT_EQ(got.error().Message(), "delete release row: delete release: kept");
  EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "bytes");
  EXPECT_EQ(releaseCount(), 1);
  expectNothingLeftBehind();
}

// Stops Delete after each of its two steps and lets the start-up pass decide by the row: if it is
// still there the delete is undone, otherwise it is finished.
TEST_F(UploadTest, ADeleteStoppedBetweenItsStepsIsSettledAtTheNextStart) {
  // A type of its own, so EXPECT_THROW cannot mistake another exception for the staged stop.
  struct stopped {};
  const struct {
    DeleteStep step;
    bool rowKept;
    const char* logged;
  } cases[] = {
      {DeleteStep::FileSetAside, true, "msg=\"interrupted delete undone\""},
      {DeleteStep::RowDeleted, false, "msg=\"interrupted delete finished\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // Clears the row restored in the first round. Its file stays at the path without an owner, so
    // the upload that follows moves it to .orphans before storing its own.
    exec("DELETE FROM releases");
    auto stored = upload(params("1.0", "app.zip", "bytes"));
    ASSERT_TRUE(stored) << stored.error().Message();
    const Service stopping = NewService(t.Store(), store_, &log.Logger(),
                                        {.Clock = nullptr, .AfterCommit = nullptr, .DeleteStepDone = [&](DeleteStep s) {
                                           // Throwing stands in for the end of the process: Delete
                                           // runs none of its later steps, and the file stays
                                           // aside as the check below confirms.
                                           if (s == c.step) throw stopped{};
                                         }});
    EXPECT_THROW((void)stopping.Delete(Context::Background(), stored->Release, {}), stopped);
    // What a crash at that point leaves: the file aside, the row still there or gone.
    const std::string id = std::to_string(stored->Release.ID);
    // The file is filed under the release ID and its storage path, all that the next start has to
    // go by.
    EXPECT_EQ(setAside(), (std::vector<storage::SetAside>{{id, "acme/1.0/app.zip"}}));
    EXPECT_FALSE(fs::exists(root() / "acme/1.0/app.zip"));
    EXPECT_EQ(releaseCount(), c.rowKept ? 1 : 0);

    // Uses the fixture's service, which shares only the database and store with the stopped one,
    // as a restarted process would.
    auto settled = service.FinishInterruptedDeletes(Context::Background());
    ASSERT_TRUE(settled) << settled.error().Message();
    EXPECT_EQ(*settled, 1u);
    EXPECT_EQ(fs::exists(root() / "acme/1.0/app.zip"), c.rowKept);
    if (c.rowKept) {
      EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "bytes");
    }
    EXPECT_NE(log.Text().find(std::string("level=WARN ") + c.logged + " release_id=" + id +
                              " storage_path=acme/1.0/app.zip\n"),
              std::string::npos)
        << log.Text();
    expectNothingLeftBehind();
    // A second pass finds nothing: the first has settled the file for good in both cases.
    auto none = service.FinishInterruptedDeletes(Context::Background());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
  }
}

TEST_F(UploadTest, AnInterruptedDeleteWhosePathIsTakenStaysAside) {
  auto stored = upload(params("1.0", "app.zip", "bytes"));
  ASSERT_TRUE(stored) << stored.error().Message();
  // Builds by hand a state with two files for one release: one at its storage path, one set aside
  // under its ID. The row says to restore, but the place is occupied.
  put(".deleting/" + std::to_string(stored->Release.ID) + "/acme/1.0/app.zip", "set aside");
  auto settled = service.FinishInterruptedDeletes(Context::Background());
  ASSERT_TRUE(settled) << settled.error().Message();
  // Not counted as settled: the pass neither overwrites the file in place nor throws the other one
  // away.
  EXPECT_EQ(*settled, 0u);
  EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "bytes");
  EXPECT_EQ(setAside().size(), 1u);
  EXPECT_NE(log.Text().find("msg=\"interrupted delete left aside: storage path taken\""), std::string::npos)
      << log.Text();
  // Junk below .deleting that names no release is removed.
  put(".deleting/not-an-id/x.bin", "junk");
  settled = service.FinishInterruptedDeletes(Context::Background());
  ASSERT_TRUE(settled);
  // Only the junk is counted. The release's file is looked at again, still cannot go back and
  // stays aside.
  EXPECT_EQ(*settled, 1u);
  EXPECT_FALSE(fs::exists(root() / ".deleting/not-an-id"));
}

TEST_F(UploadTest, ArtifactOpensTheStoredFile) {
  auto stored = upload(params("1.0", "app.zip", "zip bytes"));
  ASSERT_TRUE(stored) << stored.error().Message();
  auto content = service.Artifact(stored->Release.StoragePath);
  ASSERT_TRUE(content) << content.error().Message();
  auto* file = std::get_if<storage::LocalFile>(&*content);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size, 9);
  char buf[16] = {};
  // Reads from the descriptor's current position, so it must be delivered at the start of the
  // file. The buffer holds 16 bytes; getting 9 shows that nothing follows the content.
  EXPECT_EQ(::read(file->File.Get(), buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf, 9), "zip bytes");
}

TEST_F(UploadTest, ArtifactFailures) {
  ASSERT_TRUE(upload(params("1.0", "app.zip", "zip bytes")));
  auto missing = service.Artifact("acme/2.0/app.zip");
  ASSERT_FALSE(missing);
  // A caller can compare this error directly, while the failures below carry an "open artifact"
  // prefix.
  EXPECT_TRUE(missing.error().SameAs(db::ErrNotFound));

  // Paths the store refuses outright: one that leaves the root, an empty one, and a directory made
  // by the upload above. For the last, only the common prefix is fixed.
  const struct {
    std::string path;
    std::string wantPrefix;
  } cases[] = {
      {"../db.sqlite", "open artifact: artifact path escapes storage root"},
      {"", "open artifact: artifact path is required"},
      {"acme/1.0", "open artifact: "},  // a directory is no artifact
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = service.Artifact(c.path);
    ASSERT_FALSE(got);
    // A refused path must stay distinguishable from a missing file, or a bad request for storage
    // would be reported as a deleted artifact.
    EXPECT_FALSE(base::Is(got.error(), db::ErrNotFound));
    EXPECT_TRUE(got.error().Message().starts_with(c.wantPrefix)) << got.error().Message();
  }
}

}  // namespace
}  // namespace tidewell::releases
