/*
 * Checks the store against real directories, with a TempDir for each test. Files are planted with
 * dir.Write or staged through the store, and then results, contents, permission bits and error
 * texts are compared. The helpers throw when set-up fails, which ends the test at that point. The
 * umask belongs to the whole process, so tests that change it put the old value back right after
 * the call under test.
 */
#include "storage/local_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/no_replace.h"
#include "support/temp_dir.h"

namespace tidewell::storage {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// The mask drops the file type and keeps the permission bits. A path that can't be examined gives
// 0, so a missing directory shows up as a failed comparison with 0750.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Throws because the ASSERT macros return without a value and so can't be used in a function that
// returns one.
LocalStore newStore(const fs::path& root) {
  auto store = NewLocal(root.string());
  if (!store) throw std::runtime_error(store.error().Message());
  return std::move(*store);
}

// A closed staging file holding content.
std::string stage(const LocalStore& store, std::string_view content) {
  auto temp = store.CreateTemp("upload-*");
  if (!temp) throw std::runtime_error(temp.error().Message());
  // A short write counts as a failure too; otherwise a later comparison of contents would blame
  // the store.
  if (::write(temp->File.Get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    throw std::runtime_error("write failed");
  }
  // The descriptor closes when temp goes out of scope, while the file stays under the returned
  // path, ready for CommitTemp.
  return temp->Path;
}

// Reads from the current offset in pieces of up to 256 bytes. A read error ends the loop just like
// the end of the file, and then shows up as wrong content.
std::string readFd(const base::UniqueFd& fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd.Get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(NewLocal, CleansTheRootAndCreatesItAndItsStagingDirectory) {
  TempDir dir;
  // 022 takes away write permission for group and others, which 0750 does not grant, so the
  // expected mode comes out whole. Under a stricter umask such as 077 the directories would get
  // 0700.
  const mode_t old = ::umask(022);
  auto store = NewLocal((dir.Path() / "data//artifacts/").string());
  ::umask(old);
  ASSERT_TRUE(store) << store.error().Message();
  // The doubled and the trailing slash are gone, and ".tmp" is joined to the cleaned root.
  EXPECT_EQ(store->RootDir(), (dir.Path() / "data/artifacts").string());
  EXPECT_EQ(store->TempDir(), (dir.Path() / "data/artifacts/.tmp").string());
  EXPECT_EQ(modeOf(dir.Path() / "data/artifacts"), 0750u);
  EXPECT_EQ(modeOf(dir.Path() / "data/artifacts/.tmp"), 0750u);
  EXPECT_TRUE(NewLocal((dir.Path() / "data/artifacts").string())) << "a second start on the same root";
}

TEST(NewLocal, RemovesStagingFilesLeftByACrashAndNothingElse) {
  TempDir dir;
  dir.Write("artifacts/.tmp/upload-1234", "half");
  dir.Write("artifacts/.tmp/other", "kept");
  // Has the staging prefix but lies outside ".tmp", as "other" lies inside without the prefix: a
  // file has to meet both conditions to be deleted.
  dir.Write("artifacts/p/1.0/upload-x.zip", "committed");
  (void)newStore(dir.Path() / "artifacts");
  EXPECT_FALSE(fs::exists(dir.Path() / "artifacts/.tmp/upload-1234"));
  EXPECT_TRUE(fs::exists(dir.Path() / "artifacts/.tmp/other"));
  EXPECT_TRUE(fs::exists(dir.Path() / "artifacts/p/1.0/upload-x.zip"));
}

TEST(NewLocal, FileInTheWayOfTheRootFails) {
  TempDir dir;
  dir.Write("artifacts", "not a directory");
  auto store = NewLocal((dir.Path() / "artifacts").string());
  ASSERT_FALSE(store);
  // Compares just the start, since the reason after the colon comes from MakeDirs.
  EXPECT_TRUE(
      store.error().Message().starts_with("create artifact directory " + (dir.Path() / "artifacts").string() + ": "))
      << store.error().Message();
}

TEST(LocalStore, StoragePathsAreCheckedLexicallyAgainstTheRoot) {
  TempDir dir;
  // The root lies one level down, so that "../passwd" names a file that really exists. Its refusal
  // therefore can't be mistaken for a missing file.
  const LocalStore store = newStore(dir.Path() / "artifacts");
  dir.Write("artifacts/b", "file b");
  dir.Write("artifacts/..hidden/file", "hidden");
  dir.Write("passwd", "outside");
  // "a/.." cleans to the root itself and is refused as empty. "a/../b" opens although there is no
  // directory "a", because cleaning works on the text and never asks the disk. "..hidden/file"
  // merely starts with two dots and stays inside.
  const struct {
    std::string path;
    std::string wantError;    // "" when the open succeeds
    std::string wantContent;  // of the opened file
  } cases[] = {
      {"", "artifact path is required", ""},
      {"   ", "artifact path is required", ""},
      {".", "artifact path is required", ""},
      {"a/..", "artifact path is required", ""},
      {"/etc/passwd", "artifact path must be relative", ""},
      {"../x", "artifact path escapes storage root", ""},
      {"../passwd", "artifact path escapes storage root", ""},
      {"a/../../x", "artifact path escapes storage root", ""},
      {"..hidden/file", "", "hidden"},
      {"a/../b", "", "file b"},
      {" b ", "", "file b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("path " + c.path);
    auto opened = store.Open(c.path);
    if (c.wantError.empty()) {
      ASSERT_TRUE(opened) << opened.error().Message();
      EXPECT_EQ(readFd(*opened), c.wantContent);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().Message(), c.wantError);
      // Every resolving operation runs the same checks.
      auto removed = store.Remove(c.path);
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().Message(), c.wantError);
    }
  }
  // Remove was called with "../passwd" as well, so the surviving file shows that the refusal came
  // before the unlink.
  EXPECT_EQ(ReadFile(dir.Path() / "passwd"), "outside");
}

TEST(LocalStore, OpenOfAMissingFileTestsAsNotExisting) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  auto opened = store.Open("p/1.0/app.zip");
  ASSERT_FALSE(opened);
  // The sentinel is found through the two wraps added by pathError and Open, and the exact text
  // below shows the order in which they are joined.
  EXPECT_TRUE(base::Is(opened.error(), ErrNotExist));
  EXPECT_EQ(opened.error().Message(),
            "open artifact: open " + (dir.Path() / "p/1.0/app.zip").string() + ": no such file or directory");
}

TEST(LocalStore, CreateTempMakesPrivateFilesWithDistinctNames) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  auto a = store.CreateTemp("upload-*");
  auto b = store.CreateTemp("upload-*");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Path, b->Path);
  EXPECT_EQ(fs::path(a->Path).parent_path(), fs::path(store.TempDir()));
  EXPECT_TRUE(fs::path(a->Path).filename().string().starts_with("upload-"));
  // Needs no fixed umask: 0600 grants nothing to group or others, so the usual masks leave it
  // unchanged.
  EXPECT_EQ(modeOf(a->Path), 0600u);
}

TEST(LocalStore, CommitMovesTheFileAndCreatesItsDirectories) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  const std::string temp = stage(store, "zip bytes");
  const mode_t old = ::umask(022);
  auto committed = store.CommitTemp(temp, "project/1.0/app.zip");
  ::umask(old);
  ASSERT_TRUE(committed) << committed.error().Message();
  EXPECT_EQ(ReadFile(dir.Path() / "project/1.0/app.zip"), "zip bytes");
  EXPECT_EQ(modeOf(dir.Path() / "project"), 0750u);
  EXPECT_EQ(modeOf(dir.Path() / "project/1.0"), 0750u);
  // The mode is the one CreateTemp gave the staging file; committing does not change it, while the
  // new directories get 0750.
  EXPECT_EQ(modeOf(dir.Path() / "project/1.0/app.zip"), 0600u);
  EXPECT_FALSE(fs::exists(temp));
}

TEST(LocalStore, CommitOntoAnExistingFileLeavesBothFilesAsTheyWere) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  dir.Write("project/1.0/app.zip", "first");
  const std::string temp = stage(store, "second");
  // The "./" in the middle shows two things: the destination is compared in clean form, and the
  // error still quotes the path as it was passed.
  auto committed = store.CommitTemp(temp, "project/./1.0/app.zip");
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().Message(), "artifact already exists at project/./1.0/app.zip");
  EXPECT_EQ(ReadFile(dir.Path() / "project/1.0/app.zip"), "first");
  EXPECT_EQ(ReadFile(temp), "second") << "the staging file is the caller's to remove";
}

TEST(LocalStore, CommitOntoADirectoryIsRefused) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  // The destination check asks whether the name is taken, not by what, so a directory gives the
  // same message as a file.
  fs::create_directories(dir.Path() / "project/1.0/app.zip");
  auto committed = store.CommitTemp(stage(store, "x"), "project/1.0/app.zip");
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().Message(), "artifact already exists at project/1.0/app.zip");
}

TEST(LocalStore, OfTwoConcurrentCommitsToOnePathExactlyOneWins) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  // Threads can't be forced to overlap, so the race is repeated. Each round has a path of its own,
  // which makes the two commits compete for the parent directory as well as for the file.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = "p/" + std::to_string(round) + "/app.zip";
    const std::string temps[2] = {stage(store, "A"), stage(store, "B")};
    // Each thread writes its own slot and the slots are read after the joins, so no lock is
    // needed. They are optional because there is no result before the thread has run.
    std::optional<base::Result<void>> results[2];
    // Holds both threads until the second has arrived, so that the commits start as close together
    // as possible.
    std::latch start(2);
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      threads[i] = std::thread([&, i] {
        start.arrive_and_wait();
        results[i] = store.CommitTemp(temps[i], path);
      });
    }
    for (auto& t : threads) t.join();
    // Unequal means one success and one failure; two winners or two losers would both stop the
    // test here.
    ASSERT_NE(results[0]->has_value(), results[1]->has_value());
    const int winner = results[0]->has_value() ? 0 : 1;
    // The loser may have been stopped by the early lstat or by the move itself, and the message is
    // the same either way.
    EXPECT_EQ(results[1 - winner]->error().Message(), "artifact already exists at " + path);
    EXPECT_EQ(ReadFile(dir.Path() / path), winner == 0 ? "A" : "B");
    // A failed commit leaves its staging file for the caller to remove.
    EXPECT_TRUE(fs::exists(temps[1 - winner]));
  }
}

TEST(LinkNoReplace, NeverReplacesAndMovesOnlyOntoAFreeName) {
  TempDir dir;
  const std::string from = dir.Write("from", "new").string();
  const std::string taken = dir.Write("taken", "old").string();
  auto refused = linkNoReplace(from, taken);
  // A taken name is an outcome and not an error: the result holds a value, and that value says
  // DestinationExists.
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, MoveOutcome::DestinationExists);
  EXPECT_EQ(ReadFile(taken), "old");
  EXPECT_EQ(ReadFile(from), "new");

  const std::string free = (dir.Path() / "free").string();
  auto moved = linkNoReplace(from, free);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, MoveOutcome::Moved);
  EXPECT_EQ(ReadFile(free), "new");
  // The old name has to be gone as well; if it were still there, the file would have two names and
  // would not have been moved.
  EXPECT_FALSE(fs::exists(from));
}

TEST(LocalStore, RemovingWhatIsAlreadyGoneSucceeds) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  // The parent directories are missing too, which unlink reports in the same way as a missing
  // file.
  EXPECT_TRUE(store.Remove("p/1.0/gone.zip"));
  EXPECT_TRUE(store.RemoveTemp(""));
  EXPECT_TRUE(store.RemoveTemp("  "));
  EXPECT_TRUE(store.RemoveTemp((dir.Path() / ".tmp/upload-gone").string()));

  dir.Write("p/1.0/app.zip", "x");
  ASSERT_TRUE(store.Remove("p/1.0/app.zip"));
  EXPECT_FALSE(fs::exists(dir.Path() / "p/1.0/app.zip"));
}

TEST(LocalStore, ListArtifactsNamesEveryFileBelowTheRootButStagingOrphansAndDeletes) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  // The root already holds ".tmp" at this point, so an empty list shows that the staging directory
  // is left out and isn't an error.
  auto empty = store.ListArtifacts();
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(*empty, std::vector<std::string>{});

  dir.Write("acme/1.0/45/app.zip", "nested");
  dir.Write("acme/1.0/app.zip", "x");
  dir.Write("top.bin", "x");
  dir.Write(" blank ends ", "x");
  dir.Write("acme/.tmp/kept", "only the root's .tmp is staging");
  dir.Write(".tmp/upload-half", "staging");
  dir.Write(".orphans/20261221T144501Z/acme/1.0/app.zip", "moved before");
  dir.Write(".deleting/7/acme/0.9/app.zip", "being deleted");
  // Directories are walked but not named, so a branch without files leaves no trace in the list.
  fs::create_directories(dir.Path() / "acme/2.0/empty");
  fs::create_symlink("/etc", dir.Path() / "acme/elsewhere");  // a directory kept elsewhere: not walked
  // The target is relative to the link's own directory, so it leads to "top.bin" in the root. A
  // link to a file is listed under its own name.
  fs::create_symlink("../top.bin", dir.Path() / "acme/link");
  auto listed = store.ListArtifacts();
  ASSERT_TRUE(listed) << listed.error().Message();
  // The order is by bytes: a blank sorts before letters, ".tmp" before "1.0", and "45" before
  // "app.zip".
  EXPECT_EQ(*listed, (std::vector<std::string>{" blank ends ", "acme/.tmp/kept", "acme/1.0/45/app.zip",
                                               "acme/1.0/app.zip", "acme/link", "top.bin"}));
}

TEST(LocalStore, MoveAsideRenamesTheFileBelowOrphansWithoutReplacingAnything) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  const fs::path root = dir.Path();
  dir.Write("acme/1.0/app.zip", "first orphan");
  const mode_t old = ::umask(022);
  auto moved = store.MoveAside("acme/1.0/app.zip", "20261221T144501Z");
  ::umask(old);
  ASSERT_TRUE(moved) << moved.error().Message();
  ASSERT_TRUE(moved->has_value());
  const fs::path to = root / ".orphans/20261221T144501Z/acme/1.0/app.zip";
  // Both ends of the move are given as file-system paths, not as storage paths.
  EXPECT_EQ((*moved)->From, (root / "acme/1.0/app.zip").string());
  EXPECT_EQ((*moved)->To, to.string());
  EXPECT_EQ(ReadFile(to), "first orphan");
  EXPECT_FALSE(fs::exists(root / "acme/1.0/app.zip"));
  // Four directories for one file: ".orphans", the stamp, and the two parents from the storage
  // path. Each one has to get the mode, not just the last.
  for (const char* made : {".orphans", ".orphans/20261221T144501Z", ".orphans/20261221T144501Z/acme",
                           ".orphans/20261221T144501Z/acme/1.0"}) {
    EXPECT_EQ(modeOf(root / made), 0750u) << made;
  }

  // The same path again within the same second: the earlier one stays, the new one gets the next name.
  dir.Write("acme/1.0/app.zip", "second orphan");
  moved = store.MoveAside("acme/1.0/app.zip", "20261221T144501Z");
  ASSERT_TRUE(moved) << moved.error().Message();
  ASSERT_TRUE(moved->has_value());
  // The number goes on the stamp directory and not on the file, so the storage path below it stays
  // readable as it was.
  EXPECT_EQ((*moved)->To, (root / ".orphans/20261221T144501Z-2/acme/1.0/app.zip").string());
  EXPECT_EQ(ReadFile(to), "first orphan");
  EXPECT_EQ(ReadFile((*moved)->To), "second orphan");
}

TEST(LocalStore, MoveAsideLeavesDirectoriesAndMissingPathsAndChecksItsArguments) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  dir.Write("acme/1.0/app.zip/inner.zip", "a release with build app.zip");
  dir.Write("acme/2.0", "a file where a directory would be");
  dir.Write("acme/3.0/app.zip", "x");
  // Not trimmed: " acme/..." names another entry, and there is none.
  fs::create_symlink(dir.Path() / "acme/1.0", dir.Path() / "acme/4.0");
  // In order: a directory, a missing entry, a path whose parent is a file (lstat says ENOTDIR, not
  // ENOENT), a name that differs by its leading blank, and a link to a directory.
  for (const char* nothing :
       {"acme/1.0/app.zip", "acme/9.0/app.zip", "acme/2.0/app.zip", " acme/3.0/app.zip", "acme/4.0"}) {
    SCOPED_TRACE(nothing);
    auto moved = store.MoveAside(nothing, "20261221T144501Z");
    ASSERT_TRUE(moved) << moved.error().Message();
    EXPECT_FALSE(moved->has_value());
  }
  EXPECT_EQ(ReadFile(dir.Path() / "acme/1.0/app.zip/inner.zip"), "a release with build app.zip");
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "acme/4.0"));
  // The check for something to move runs before any directory is created, so five calls without a
  // move leave no ".orphans" behind.
  EXPECT_FALSE(fs::exists(dir.Path() / kOrphansDir));

  // The first two paths are already clean and fail in the shared path check, whose messages have
  // no prefix. The others are refused by MoveAside itself and carry its "move artifact aside".
  const struct {
    std::string path;
    std::string stamp;
    std::string wantError;
  } cases[] = {
      {"../outside", "20261221T144501Z", "artifact path escapes storage root"},
      {"/etc/passwd", "20261221T144501Z", "artifact path must be relative"},
      {"acme/./3.0/app.zip", "20261221T144501Z", "move artifact aside: path not in clean form \"acme/./3.0/app.zip\""},
      {"acme/3.0/app.zip", "a/b", "move artifact aside: invalid time stamp \"a/b\""},
      {"acme/3.0/app.zip", "..", "move artifact aside: invalid time stamp \"..\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.stamp);
    auto moved = store.MoveAside(c.path, c.stamp);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().Message(), c.wantError);
  }
  EXPECT_EQ(ReadFile(dir.Path() / "acme/3.0/app.zip"), "x");
}

TEST(LocalStore, MoveAsideFailsWhenOrphansIsNoDirectory) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  dir.Write(".orphans", "in the way");
  dir.Write("stray.bin", "x");
  // "stray.bin" exists, so the call gets as far as creating directories. There mkdir finds the
  // name ".orphans" taken, and because a file holds it, the error reads "not a directory".
  auto moved = store.MoveAside("stray.bin", "20261221T144501Z");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Message(),
            "create orphan directory: mkdir " + (dir.Path() / ".orphans").string() + ": not a directory");
  EXPECT_EQ(ReadFile(dir.Path() / "stray.bin"), "x");
}

TEST(LocalStore, ASetAsideFileIsListedAndGoesBackOrAway) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  const fs::path root = dir.Path();
  // No delete has run yet, so ".deleting" does not exist; the list has to be empty and not an
  // error.
  auto none = store.ListSetAside();
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());

  dir.Write("acme/1.0/app.zip", "one");
  dir.Write("acme/2.0/45/app.zip", "two");
  // Set for the first delete alone, since the modes checked below are those of the directories
  // made by that call.
  const mode_t old = ::umask(022);
  auto first = store.SetAsideForDelete("acme/1.0/app.zip", "12");
  ::umask(old);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(*first);
  auto second = store.SetAsideForDelete(" acme/2.0/45/app.zip ", "3");  // as a release row would name it
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_TRUE(*second);
  EXPECT_FALSE(fs::exists(root / "acme/1.0/app.zip"));
  EXPECT_EQ(ReadFile(root / ".deleting/12/acme/1.0/app.zip"), "one");
  for (const char* made : {".deleting", ".deleting/12", ".deleting/12/acme", ".deleting/12/acme/1.0"}) {
    EXPECT_EQ(modeOf(root / made), 0750u) << made;
  }
  auto listed = store.ListSetAside();
  ASSERT_TRUE(listed) << listed.error().Message();
  // "12" stands before "3" because tags are compared as text. The second path comes back without
  // the blanks it was passed with.
  EXPECT_EQ(*listed, (std::vector<SetAside>{{"12", "acme/1.0/app.zip"}, {"3", "acme/2.0/45/app.zip"}}));
  auto artifacts = store.ListArtifacts();
  ASSERT_TRUE(artifacts);
  // Both files now lie below ".deleting", which ListArtifacts leaves out, so the store looks
  // empty.
  EXPECT_TRUE(artifacts->empty());

  auto back = store.RestoreSetAside({"12", "acme/1.0/app.zip"});
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE(*back);
  EXPECT_EQ(ReadFile(root / "acme/1.0/app.zip"), "one");
  EXPECT_FALSE(fs::exists(root / ".deleting/12"));  // the directories it left empty go too

  ASSERT_TRUE(store.RemoveSetAside({"3", "acme/2.0/45/app.zip"}));
  EXPECT_FALSE(fs::exists(root / ".deleting/3"));
  // The clean-up ends at the tag directory, so ".deleting" itself stays for the next delete.
  EXPECT_TRUE(fs::is_directory(root / ".deleting"));
  EXPECT_TRUE(fs::is_directory(root / "acme/2.0/45"));              // the artifact tree is left as it is
  ASSERT_TRUE(store.RemoveSetAside({"3", "acme/2.0/45/app.zip"}));  // already gone
  listed = store.ListSetAside();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST(LocalStore, SetAsideNeverReplacesAndMovesOnlyFiles) {
  TempDir dir;
  const LocalStore store = newStore(dir.Path());
  const fs::path root = dir.Path();
  dir.Write("acme/1.0/app.zip/inner.zip", "a directory at the path");
  // The last path goes through "inner.zip", which is a file, so lstat answers ENOTDIR. That counts
  // as nothing to move, just like a missing entry or a directory.
  for (const char* nothing : {"acme/9.0/app.zip", "acme/1.0/app.zip", "acme/1.0/app.zip/inner.zip/x"}) {
    SCOPED_TRACE(nothing);
    auto moved = store.SetAsideForDelete(nothing, "1");
    ASSERT_TRUE(moved) << moved.error().Message();
    EXPECT_FALSE(*moved);
  }

  // A name already taken below .deleting stays, and so does the file.
  dir.Write("acme/2.0/app.zip", "current");
  // Planted under the very name that tag "2" and this storage path lead to.
  dir.Write(".deleting/2/acme/2.0/app.zip", "left over");
  auto taken = store.SetAsideForDelete("acme/2.0/app.zip", "2");
  ASSERT_FALSE(taken);
  // The text goes on with the full path of the taken name, so just its start is compared.
  EXPECT_TRUE(taken.error().Message().starts_with("set artifact aside: already set aside: "))
      << taken.error().Message();
  EXPECT_EQ(ReadFile(root / "acme/2.0/app.zip"), "current");

  // Restoring onto a taken path leaves both files.
  auto back = store.RestoreSetAside({"2", "acme/2.0/app.zip"});
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_FALSE(*back);
  EXPECT_EQ(ReadFile(root / "acme/2.0/app.zip"), "current");
  EXPECT_EQ(ReadFile(root / ".deleting/2/acme/2.0/app.zip"), "left over");

  // Each case has one bad part, so the result does not depend on whether the path or the tag is
  // checked first; the two calls below do that in different orders.
  const struct {
    std::string path;
    std::string tag;
    std::string wantError;
  } cases[] = {
      {"../outside", "1", "artifact path escapes storage root"},
      {"/etc/passwd", "1", "artifact path must be relative"},
      {"acme/2.0/app.zip", "a/b", "invalid set-aside tag \"a/b\""},
      {"acme/2.0/app.zip", "..", "invalid set-aside tag \"..\""},
      {"acme/2.0/app.zip", "", "invalid set-aside tag \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.tag);
    auto moved = store.SetAsideForDelete(c.path, c.tag);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().Message(), c.wantError);
    // Reaches the checks through setAsidePath and has to give the same bare message, without
    // "remove set-aside artifact" in front.
    auto removed = store.RemoveSetAside({c.tag, c.path});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().Message(), c.wantError);
  }
  // Several refused calls named this file with a bad tag, and none of them may have touched it.
  EXPECT_EQ(ReadFile(root / "acme/2.0/app.zip"), "current");
}

}  // namespace
}  // namespace tidewell::storage
