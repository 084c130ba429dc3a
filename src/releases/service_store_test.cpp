// The service reaches artifacts only through ArtifactStore: over a store that
// keeps them in memory and records every call, uploads, downloads, deletes
// and the start-up passes work without any artifact directory on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "db/errors.h"
#include "releases/service.h"
#include "storage/artifact_store.h"
#include "support/readers.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace tidewell::releases {
namespace {

namespace fs = std::filesystem;
using base::Context;
using testing::StringReader;

// Staging files are real files in a directory of the test's (every store
// stages locally); committed and set-aside artifacts live in maps.
class memoryStore final : public storage::ArtifactStore {
 public:
  // stagingDir must exist already: CreateTemp opens files in it but does not create it.
  explicit memoryStore(fs::path stagingDir) : stagingDir_(std::move(stagingDir)) {}

  // Makes a real file, because the service writes the upload through a descriptor. The pattern
  // goes only into the call record; the name comes from the counter, so the first upload gets
  // staged-1 and the second staged-2.
  base::Result<storage::TempFile> CreateTemp(std::string_view pattern) const override {
    note("CreateTemp " + std::string(pattern));
    const std::string path = (stagingDir_ / ("staged-" + std::to_string(++staged_))).string();
    // O_EXCL turns a reused staging name into an error instead of letting two uploads write to one
    // file.
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) return base::Fail(base::SysError("open", errno));
    return storage::TempFile{std::move(fd), path};
  }
  // Refuses each takeover, as a store does when the received file cannot be linked. The service
  // must answer with CreateTemp and read UploadParams::Reader instead.
  base::Result<storage::TempFile> AdoptTemp(std::string_view, std::string_view) const override {
    note("AdoptTemp");
    return base::Fail(storage::ErrNotLinkable);
  }
  // Moves the staged bytes into Objects under the storage path. A taken path fails before anything
  // changes, so the first artifact survives and the staging file is still there for the caller to
  // drop with RemoveTemp.
  base::Result<void> CommitTemp(std::string_view tempPath, std::string_view storagePath) const override {
    note("CommitTemp " + std::string(storagePath));
    if (Objects.contains(std::string(storagePath))) {
      return base::Fail("artifact already exists at " + std::string(storagePath));
    }
    // The bytes are read before the staging file is removed. A commit thus uses up the staging
    // file, which is why a successful upload shows no RemoveTemp in the recorded calls.
    Objects[std::string(storagePath)] = testing::ReadFile(std::string(tempPath));
    fs::remove(std::string(tempPath));
    return {};
  }
  // Erasing a path that is not there is no error, so the record of calls is the only sign of a
  // needless Remove.
  base::Result<void> Remove(std::string_view storagePath) const override {
    note("Remove " + std::string(storagePath));
    Objects.erase(std::string(storagePath));
    return {};
  }
  base::Result<void> RemoveTemp(std::string_view tempPath) const override {
    note("RemoveTemp");
    fs::remove(std::string(tempPath));
    return {};
  }
  // Serves the object from an anonymous memory file, since LocalFile carries a descriptor. A
  // missing object fails with ErrNotExist inside an "open artifact" wrap, and the service has to
  // see through that wrap to answer with a bare db::ErrNotFound.
  base::Result<storage::ArtifactContent> OpenForDownload(std::string_view storagePath,
                                                         const storage::DownloadRequest& /*asked*/) const override {
    note("OpenForDownload " + std::string(storagePath));
    const auto it = Objects.find(std::string(storagePath));
    if (it == Objects.end()) return base::Fail(base::Wrap("open artifact", storage::ErrNotExist));
    base::UniqueFd fd(::memfd_create("artifact", MFD_CLOEXEC));
    if (!fd.Valid()) return base::Fail(base::SysError("memfd_create", errno));
    // Writing leaves the offset at the end of the file; without the rewind that follows, a plain
    // read of the descriptor would find nothing.
    if (auto written = base::WriteAll(fd.Get(), it->second, "write"); !written) return base::Fail(written.error());
    ::lseek(fd.Get(), 0, SEEK_SET);
    return storage::LocalFile{std::move(fd), static_cast<std::int64_t>(it->second.size())};
  }
  // The map iterates in key order, so the passes that walk this list make their calls in a
  // predictable order.
  base::Result<std::vector<std::string>> ListArtifacts() const override {
    note("ListArtifacts");
    std::vector<std::string> paths;
    for (const auto& [path, data] : Objects) paths.push_back(path);
    return paths;
  }
  // Takes the object out and lets its bytes go when the node is destroyed; only the call record
  // and the returned pair of paths tell where it went. nullopt stands for a path with no object.
  base::Result<std::optional<storage::MovedAside>> MoveAside(std::string_view storagePath,
                                                             std::string_view stamp) const override {
    note("MoveAside " + std::string(storagePath));
    const auto node = Objects.extract(std::string(storagePath));
    if (node.empty()) return std::nullopt;
    return storage::MovedAside{std::string(storagePath), std::string(stamp) + "/" + std::string(storagePath)};
  }
  // Moves the bytes from Objects to Aside under the pair of tag and path. The tests expect the
  // release ID in decimal as the tag. false means there was no artifact, which Delete does not
  // treat as an error.
  base::Result<bool> SetAsideForDelete(std::string_view storagePath, std::string_view tag) const override {
    note("SetAsideForDelete " + std::string(storagePath) + " " + std::string(tag));
    auto node = Objects.extract(std::string(storagePath));
    if (node.empty()) return false;
    Aside[{std::string(tag), std::string(storagePath)}] = std::move(node.mapped());
    return true;
  }
  // Sorted by tag as text and then by path, so "1" comes before "999".
  base::Result<std::vector<storage::SetAside>> ListSetAside() const override {
    note("ListSetAside");
    std::vector<storage::SetAside> files;
    for (const auto& [key, data] : Aside) files.push_back({key.first, key.second});
    return files;
  }
  // false leaves both the object at the path and the set-aside entry as they were.
  base::Result<bool> RestoreSetAside(const storage::SetAside& file) const override {
    note("RestoreSetAside " + file.Tag + " " + file.StoragePath);
    if (Objects.contains(file.StoragePath)) return false;
    // The file must name an entry of Aside, as one returned by ListSetAside does: an empty node
    // has no mapped value to take.
    Objects[file.StoragePath] = Aside.extract({file.Tag, file.StoragePath}).mapped();
    return true;
  }
  base::Result<void> RemoveSetAside(const storage::SetAside& file) const override {
    note("RemoveSetAside " + file.Tag + " " + file.StoragePath);
    Aside.erase({file.Tag, file.StoragePath});
    return {};
  }

  // The calls since the last Take.
  std::vector<std::string> Take() { return std::exchange(calls_, {}); }

  // Committed artifacts by storage path, and set-aside ones by tag and storage path.
  mutable std::map<std::string, std::string> Objects;
  // Mutable, like Objects, because the ArtifactStore methods are const while this store keeps its
  // state in its own members.
  mutable std::map<std::pair<std::string, std::string>, std::string> Aside;

 private:
  void note(std::string call) const { calls_.push_back(std::move(call)); }

  fs::path stagingDir_;
  mutable int staged_ = 0;
  mutable std::vector<std::string> calls_;
};

// Reads from offset 0 without moving the descriptor's own position. A failed read gives "", and a
// short one gives just the bytes that arrived, so either shows up as a mismatch in the comparison.
std::string readAll(const storage::LocalFile& file) {
  std::string data(static_cast<std::size_t>(file.Size), '\0');
  const ssize_t n = ::pread(file.File.Get(), data.data(), data.size(), 0);
  data.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return data;
}

// Joins a real test database to the in-memory store, so that the rows are genuine while each
// artifact operation can be checked as a list of calls.
class ServiceStoreTest : public ::testing::Test {
 protected:
  // Creates the project whose slug "acme" starts the storage paths below. A failure throws because
  // gtest's ASSERT macros cannot be used in a constructor.
  ServiceStoreTest() {
    auto done = t.DB().ExecContext(Context::Background(),
                                   "INSERT INTO projects (name, slug, description) VALUES ('Acme', 'acme', '')");
    if (!done) throw std::runtime_error(done.error().Message());
    projectID = done->LastInsertId;
  }

  UploadParams params(std::string version, std::string filename, std::string data) const {
    UploadParams p;
    p.ProjectID = projectID;
    p.Version = std::move(version);
    p.OriginalFilename = std::move(filename);
    p.Reader = std::make_unique<StringReader>(std::move(data));
    return p;
  }

  // Members are built in this order and destroyed in reverse: the store needs the staging
  // directory, and the service needs the database and the store.
  testing::TestDatabase t;
  testing::TempDir staging;
  std::shared_ptr<memoryStore> store = std::make_shared<memoryStore>(staging.Path());
  Service service = NewService(t.Store(), store);
  std::int64_t projectID = 0;
};

TEST_F(ServiceStoreTest, UploadDownloadAndDeleteGoThroughTheStore) {
  auto stored = service.Upload(Context::Background(), params("1.0", "app.zip", "zip bytes"));
  ASSERT_TRUE(stored) << stored.error().Message();
  // The exact list also proves what was not called: no AdoptTemp without a received file, and no
  // MoveAside for a free path.
  EXPECT_EQ(store->Take(), (std::vector<std::string>{"CreateTemp upload-*", "CommitTemp acme/1.0/app.zip"}));
  EXPECT_EQ(store->Objects["acme/1.0/app.zip"], "zip bytes");

  // The same version with another file name fails at the insert: the committed object goes again.
  auto conflict = service.Upload(Context::Background(), params("1.0", "other.zip", "other bytes"));
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(base::Is(conflict.error(), db::ErrConflict)) << conflict.error().Message();
  // The path differs from the first upload's, so the commit succeeds and only the insert finds the
  // repeated version. Remove must name the new path, not the stored release's.
  EXPECT_EQ(store->Take(), (std::vector<std::string>{"CreateTemp upload-*", "CommitTemp acme/1.0/other.zip",
                                                     "Remove acme/1.0/other.zip"}));

  auto content = service.Artifact(stored->Release.StoragePath);
  ASSERT_TRUE(content) << content.error().Message();
  const auto* file = std::get_if<storage::LocalFile>(&*content);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(readAll(*file), "zip bytes");
  auto missing = service.Artifact("acme/2.0/app.zip");
  ASSERT_FALSE(missing);
  // SameAs checks for the bare error, where Is would also accept a wrapped one.
  EXPECT_TRUE(missing.error().SameAs(db::ErrNotFound));
  // Drops the download calls so that the next check sees those of Delete alone.
  store->Take();

  ASSERT_TRUE(service.Delete(Context::Background(), stored->Release, {}));
  const std::string id = std::to_string(stored->Release.ID);
  // The tag is the release ID, which is what lets a later start find the row that belongs to a
  // file set aside.
  EXPECT_EQ(store->Take(), (std::vector<std::string>{"SetAsideForDelete acme/1.0/app.zip " + id,
                                                     "RemoveSetAside " + id + " acme/1.0/app.zip"}));
  EXPECT_TRUE(store->Objects.empty());
  EXPECT_TRUE(store->Aside.empty());
  EXPECT_TRUE(fs::is_empty(staging.Path()));
}

TEST_F(ServiceStoreTest, StartUpPassesSettleWhatTheStoreHolds) {
  auto kept = service.Upload(Context::Background(), params("1.0", "app.zip", "kept"));
  ASSERT_TRUE(kept) << kept.error().Message();
  // A delete cut short before its row went, one whose row is gone, and a file no release names.
  store->Aside[{std::to_string(kept->Release.ID), "acme/1.0/app.zip"}] =
      store->Objects.extract("acme/1.0/app.zip").mapped();
  // No release has the ID 999, so this entry stands for a delete that got past its row and has
  // only the file left to remove.
  store->Aside[{"999", "acme/0.9/old.zip"}] = "deleted";
  store->Objects["acme/2.0/stray.zip"] = "stray";
  store->Take();

  // Has to run before MoveAsideOrphans, the order the service asks for at start.
  auto settled = service.FinishInterruptedDeletes(Context::Background());
  ASSERT_TRUE(settled) << settled.error().Message();
  EXPECT_EQ(*settled, 2u);
  auto moved = service.MoveAsideOrphans(Context::Background());
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(*moved, 1u);
  const std::string id = std::to_string(kept->Release.ID);
  // The restored app.zip is listed as an artifact again, yet gets no MoveAside because its release
  // names it; only the stray does.
  EXPECT_EQ(store->Take(), (std::vector<std::string>{"ListSetAside", "RestoreSetAside " + id + " acme/1.0/app.zip",
                                                     "RemoveSetAside 999 acme/0.9/old.zip", "ListArtifacts",
                                                     "MoveAside acme/2.0/stray.zip"}));
  EXPECT_EQ(store->Objects, (std::map<std::string, std::string>{{"acme/1.0/app.zip", "kept"}}));
}

TEST_F(ServiceStoreTest, AReceivedFileTheStoreCannotAdoptIsCopied) {
  testing::TempDir spool;
  UploadParams p = params("1.0", "app.zip", "copied bytes");
  // Just the path is set, and no file exists there: this store refuses before looking. The size,
  // digests and head stay empty, so the right checksum at the end can only come from the bytes of
  // Reader.
  p.Received.emplace().Path = (spool.Path() / "multipart-1").string();
  auto stored = service.Upload(Context::Background(), std::move(p));
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_EQ(store->Take(),
            (std::vector<std::string>{"AdoptTemp", "CreateTemp upload-*", "CommitTemp acme/1.0/app.zip"}));
  EXPECT_EQ(store->Objects["acme/1.0/app.zip"], "copied bytes");
  EXPECT_EQ(stored->Release.ChecksumSHA256, base::Sha256Hex("copied bytes"));
}

}  // namespace
}  // namespace tidewell::releases
