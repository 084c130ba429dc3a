#include "releases/service.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "db/errors.h"
#include "support/readers.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace tidewell::releases {
namespace {

namespace fs = std::filesystem;
using base::Context;
using testing::ReadFile;
using testing::StringReader;

// Yields its data, then fails.
class failingReader final : public base::Reader {
 public:
  explicit failingReader(std::string data) : data_(std::move(data)) {}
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

std::unique_ptr<base::Reader> bytes(std::string data, std::size_t chunk = SIZE_MAX) {
  return std::make_unique<StringReader>(std::move(data), chunk);
}

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() : store_(newStore(t.Dir() / "artifacts")), service(NewService(t.Store(), store_)) {
    projectID = exec("INSERT INTO projects (name, slug, description) VALUES ('Acme', 'acme', '')");
    userID =
        exec("INSERT INTO users (email, password_hash, role, is_active) VALUES ('ops@example.com', 'x', 'admin', 1)");
  }

  static storage::LocalStore newStore(const fs::path& root) {
    auto s = storage::NewLocal(root.string());
    if (!s) throw std::runtime_error(s.error().Message());
    return std::move(*s);
  }

  std::int64_t exec(const std::string& sql) {
    auto done = t.DB().ExecContext(Context::Background(), sql);
    if (!done) throw std::runtime_error(done.error().Message());
    return done->LastInsertId;
  }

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

  fs::path root() const { return t.Dir() / "artifacts"; }

  std::vector<std::string> stagingFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root() / ".tmp")) names.push_back(e.path().filename().string());
    return names;
  }

  // Files in the artifact tree that no release row names: uploads must never leave any.
  std::vector<std::string> orphans() const {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".tmp") {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      const std::string rel = fs::relative(it->path(), root()).string();
      std::int64_t n = 0;
      auto ok = t.DB()
                    .QueryRowContext(Context::Background(), "SELECT count(*) FROM releases WHERE storage_path = ?", rel)
                    .Scan(n);
      if (!ok || n == 0) found.push_back(rel);
    }
    return found;
  }

  std::int64_t releaseCount() const {
    std::int64_t n = -1;
    (void)t.DB().QueryRowContext(Context::Background(), "SELECT count(*) FROM releases").Scan(n);
    return n;
  }

  void expectNothingLeftBehind() const {
    EXPECT_EQ(stagingFiles(), std::vector<std::string>{});
    EXPECT_EQ(orphans(), std::vector<std::string>{});
  }

  testing::TestDatabase t;
  storage::LocalStore store_;
  Service service;
  std::int64_t projectID = 0;
  std::int64_t userID = 0;
};

TEST_F(UploadTest, StreamsTheFileIntoPlaceAndRecordsTheRelease) {
  std::string data;
  for (int i = 0; data.size() < 100'000; ++i) data += "line " + std::to_string(i) + "\n";
  UploadParams p = params(" 1.2.0 ", "C:\\Downloads\\Setup App.EXE", "");
  p.Build = " 45 ";
  p.ReleaseNotes = " First cut. ";
  p.DeclaredType = "application/x-msdownload";
  p.UploadedByUserID = userID;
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
  EXPECT_EQ(r.StoragePath, "acme/1.2.0/45/setup-app.exe");
  EXPECT_EQ(r.SizeBytes, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(r.ChecksumSHA256, base::Sha256Hex(data));
  EXPECT_EQ(r.ContentType, "text/plain; charset=utf-8");
  EXPECT_EQ(r.UploadedByUserID, userID);
  EXPECT_TRUE(r.IsActive);
  EXPECT_EQ(ReadFile(root() / r.StoragePath), data);
  expectNothingLeftBehind();
}

TEST_F(UploadTest, AVeryLongExtensionIsCutToAStorableName) {
  auto got = upload(params("1.0", "notes." + std::string(400, 'x'), "data"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Release.Filename, "notes." + std::string(249, 'x'));
  EXPECT_EQ(ReadFile(root() / got->Release.StoragePath), "data");
  expectNothingLeftBehind();
}

TEST_F(UploadTest, SniffingSeesTheFirstBytesAcrossSmallReads) {
  const std::string zip(
      "PK\x03\x04"
      "zipped content",
      18);
  UploadParams p = params("1.0", "app.bin", "");
  p.Reader = bytes(zip, 3);
  auto got = upload(std::move(p));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Release.ContentType, "application/zip");
}

TEST_F(UploadTest, UnrecognisedContentTakesTheDeclaredType) {
  UploadParams p = params("1.0", "app.bin", std::string("\x01\x02\x03\x04", 4));
  p.DeclaredType = "Application/Zip; name=x";
  auto got = upload(std::move(p));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Release.ContentType, "application/zip");
  EXPECT_EQ(got->Release.StoragePath, "acme/1.0/app.bin");
}

TEST_F(UploadTest, RefusedUploadsLeaveNothingBehind) {
  const struct {
    std::string name;
    std::function<void(UploadParams&)> change;
    std::string wantError;
  } cases[] = {
      {"missing project", [](UploadParams& p) { p.ProjectID = 999; }, "load upload project: record not found"},
      {"blank version", [](UploadParams& p) { p.Version = " \t"; }, "release version is required"},
      {"no file name", [](UploadParams& p) { p.OriginalFilename = "C:\\dir\\."; }, "uploaded file name is invalid"},
      {"empty file", [](UploadParams& p) { p.Reader = bytes(""); }, "uploaded artifact is empty"},
      {"no reader", [](UploadParams& p) { p.Reader = nullptr; }, "uploaded artifact is empty"},
      {"stream breaks", [](UploadParams& p) { p.Reader = std::make_unique<failingReader>(std::string(70'000, 'x')); },
       "read upload stream: connection reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadParams p = params("1.0", "app.zip", "content");
    c.change(p);
    auto got = upload(std::move(p));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.wantError);
    expectNothingLeftBehind();
  }
  EXPECT_EQ(releaseCount(), 0);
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
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 50'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = upload(params("1.0", "app.zip", std::string(100'000, 'x')));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("write temp artifact: write ")) << got.error().Message();
  EXPECT_TRUE(got.error().Message().ends_with(": file too large")) << got.error().Message();
  expectNothingLeftBehind();
}

TEST_F(UploadTest, ATakenStoragePathFailsAtTheCommitAndKeepsTheFirstFile) {
  ASSERT_TRUE(upload(params("1.0 beta", "app.zip", "first")));
  for (const std::string version : {"1.0 beta", "1.0-beta"}) {
    SCOPED_TRACE(version);
    auto got = upload(params(version, "app.zip", "second"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "store artifact: artifact already exists at acme/1.0-beta/app.zip");
    EXPECT_FALSE(base::Is(got.error(), db::ErrConflict));
    EXPECT_EQ(ReadFile(root() / "acme/1.0-beta/app.zip"), "first");
    expectNothingLeftBehind();
  }
  EXPECT_EQ(releaseCount(), 1);
}

TEST_F(UploadTest, ARepeatedVersionAndBuildIsAConflictAndItsFileIsDeleted) {
  ASSERT_TRUE(upload(params("1.0", "app.zip", "first")));
  auto got = upload(params("1.0", "other.zip", "second"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), db::ErrConflict));
  EXPECT_TRUE(got.error().Message().starts_with("create release metadata: record conflict\ninsert release: "))
      << got.error().Message();
  EXPECT_FALSE(fs::exists(root() / "acme/1.0/other.zip"));
  EXPECT_EQ(ReadFile(root() / "acme/1.0/app.zip"), "first");
  expectNothingLeftBehind();
  EXPECT_EQ(releaseCount(), 1);
}

TEST_F(UploadTest, ArtifactOpensTheStoredFile) {
  auto stored = upload(params("1.0", "app.zip", "zip bytes"));
  ASSERT_TRUE(stored) << stored.error().Message();
  auto file = service.Artifact(stored->Release.StoragePath);
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->Size, 9);
  char buf[16] = {};
  EXPECT_EQ(::read(file->File.Get(), buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf, 9), "zip bytes");
}

TEST_F(UploadTest, ArtifactFailures) {
  ASSERT_TRUE(upload(params("1.0", "app.zip", "zip bytes")));
  auto missing = service.Artifact("acme/2.0/app.zip");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().SameAs(db::ErrNotFound));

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
    EXPECT_FALSE(base::Is(got.error(), db::ErrNotFound));
    EXPECT_TRUE(got.error().Message().starts_with(c.wantPrefix)) << got.error().Message();
  }
}

}  // namespace
}  // namespace tidewell::releases
