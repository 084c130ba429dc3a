/*
 * Keeps artifact files in one tree on disk and moves them between four places: staging in ".tmp",
 * the artifact tree, ".orphans" and ".deleting". Storage paths go through resolve or resolveClean,
 * which check them by text alone against the root; staging paths are used as given. A move creates
 * the missing parents, then calls moveNoReplace, and commits and set-aside files then flush the
 * directories whose entries changed. The store holds two strings fixed by NewLocal, so concurrent
 * calls leave their races to the file system. A delete starts with SetAsideForDelete and ends with
 * RemoveSetAside or RestoreSetAside; ListSetAside finds those left in between.
 */
#include "storage/local_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "storage/no_replace.h"

namespace tidewell::storage {

namespace {

constexpr unsigned kDirMode = 0750;
constexpr mode_t kFileMode = 0600;
// NewLocal clears ".tmp" by this prefix, so a pattern given to CreateTemp or AdoptTemp has to
// begin with it if its files are to be cleared after a crash.
constexpr std::string_view kStagingPrefix = "upload-";
// Name collisions need 64 random bits to repeat; a few tries cover a broken random source.
constexpr int kCreateAttempts = 100;
// Names under ".orphans" tried for one file; taken ones need the same file moved aside within the same second.
constexpr int kAsideAttempts = 100;

// "op path: reason"; a missing file keeps ErrNotExist testable.
base::Error pathError(std::string_view op, const std::string& path, int err) {
  // The sentinel is wrapped instead of the errno code, so base::Is still finds it after a caller
  // such as Open wraps the error once more.
  if (err == ENOENT) return base::Wrap(std::string(op) + " " + path, ErrNotExist);
  return base::PathError(op, path, std::error_code(err, std::generic_category()));
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". A trailing slash
// would count as a separator, so callers pass cleaned or joined paths.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A file's name is stored in its directory, so flushing the file does not make a new name durable;
// the directory itself has to be opened and flushed.
base::Result<void> syncDir(const std::string& dir) {
  const base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(pathError("open", dir, errno));
  if (::fsync(fd.Get()) != 0) return base::Fail(pathError("fsync", dir, errno));
  return {};
}

// Two forms of one checked path. "absolute" goes to system calls and is absolute just when the
// root is; "relative" is what makeParents takes and what the names below ".orphans" and
// ".deleting" are built from.
struct resolved {
  std::string absolute;
  std::string relative;  // clean, below the root
};

// The checks of a storage path already in clean form.
base::Result<resolved> resolveClean(const std::string& root, const std::string& cleaned) {
  // Cleaning turns empty input and paths such as "a/.." into ".", which would name the root
  // itself.
  if (cleaned == ".") return base::Fail("artifact path is required");
  if (base::IsAbsPath(cleaned)) return base::Fail("artifact path must be relative");
  std::string candidate = base::JoinPath(root, cleaned);
  auto relative = base::RelPath(root, candidate);
  if (!relative) {
    return base::Fail(
        base::Wrap("resolve artifact path", base::Error("can't make " + candidate + " relative to " + root)));
  }
  // Looks at where the joined path ends up, not at how it was written: "a/../../x" arrives as
  // "../x" and is refused. The slash in the prefix matters, since "..hidden/file" is an ordinary
  // name below the root.
  if (*relative == ".." || relative->starts_with("../")) {
    return base::Fail("artifact path escapes storage root");
  }
  return resolved{std::move(candidate), std::move(*relative)};
}

// Trims before cleaning, so " b " names "b". MoveAside calls resolveClean directly because it has
// to keep such blanks.
base::Result<resolved> resolve(const std::string& root, std::string_view storagePath) {
  return resolveClean(root, base::CleanPath(base::TrimSpace(storagePath)));
}

// Creates the directories of relative's parent below root; returns the ones it made.
base::Result<std::vector<std::string>> makeParents(const std::string& root, const std::string& relative) {
  std::vector<std::string> created;
  std::string current = root;
  std::size_t pos = 0;
  // Stops at the last slash, so the file name itself never becomes a directory: "p/1.0/app.zip"
  // makes "p" and then "p/1.0", and "top.bin" makes nothing.
  for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', pos)) {
    current = base::JoinPath(current, std::string_view(relative).substr(pos, slash - pos));
    pos = slash + 1;
    // Creating first and asking afterwards lets two callers make the same parent at once: one gets
    // it from mkdir, the other passes through the EEXIST branch. Just the directories made by this
    // call are returned, because CommitTemp has to flush the parents of those.
    if (::mkdir(current.c_str(), kDirMode) == 0) {
      created.push_back(current);
      continue;
    }
    int err = errno;
    struct stat info {};
    if (err == EEXIST) {
      // stat follows links, so a link to a directory serves as a parent. Whatever else holds the
      // name is reported as "not a directory", which says more than "file exists".
      if (::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
      err = ENOTDIR;
    }
    return base::Fail(pathError("mkdir", current, err));
  }
  return created;
}

void removeStaleStagingFiles(const std::string& tempDir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tempDir.c_str()), ::closedir);
  if (!dir) return;
  // The descriptor belongs to the DIR and is closed with it, so it must not be closed on its own.
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Also passes over "." and "..", which lack the prefix. The 0 flag below means that unlinkat
    // takes no directories, whatever their name.
    if (!name.starts_with(kStagingPrefix)) continue;
    // Best effort: a file that stays is harmless, and start-up must not fail over it.
    (void)::unlinkat(dirFd, entry->d_name, 0);
  }
}

// True for a symbolic link to a directory: an operator may keep part of the
// tree elsewhere that way, so it counts as a directory that is not walked.
bool isLinkToDirectory(const std::string& path, const struct stat& info) {
  // A dangling link fails the stat and so counts as an ordinary entry, which listEntries reports.
  struct stat target {};
  return S_ISLNK(info.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

// Appends the relative path (below prefix) of every entry in dir and its
// subdirectories that is neither a directory nor a link to one; at the top,
// ".tmp", ".orphans" and ".deleting" are left out.
base::Result<void> listEntries(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return base::Fail(pathError("open", dir, errno));
  for (;;) {
    // readdir returns null both at the end and on an error, and sets errno just for the error. The
    // calls below may leave errno set, so it is cleared before each read.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return base::Fail(pathError("read", dir, errno));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // prefix is empty just at the level where the listing starts, so a ".tmp" deeper down, such as
    // "acme/.tmp", is listed like any other directory.
    if (prefix.empty() && (name == ".tmp" || name == kOrphansDir || name == kDeletingDir)) continue;
    const std::string path = base::JoinPath(dir, name);
    std::string relative = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
    struct stat info {};
    // lstat sees the link itself, not its target. With stat a link back to a parent directory
    // would send the walk round in circles.
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // gone since it was read
      return base::Fail(pathError("lstat", path, errno));
    }
    if (S_ISDIR(info.st_mode)) {
      // The handle of this directory stays open during the recursion, so a tree costs one
      // descriptor for each level of depth.
      if (auto listed = listEntries(path, relative, out); !listed) return listed;
    } else if (!isLinkToDirectory(path, info)) {
      out.push_back(std::move(relative));
    }
  }
}

// One path element that names a directory of its own.
bool validElement(std::string_view name) {
  // ".." would lead out of the directory the name is joined to. A slash would spread a tag over
  // two levels, and ListSetAside, which reads the tag from a single directory name, could not give
  // it back.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Syncs the directories of both names after a rename, so that the move reaches the disk.
base::Result<void> syncRename(const std::string& from, const std::string& to) {
  // A rename takes an entry from one directory and adds one to another, and a single fsync covers
  // just one of them.
  if (auto synced = syncDir(parentOf(from)); !synced) return synced;
  return syncDir(parentOf(to));
}

// Removes the empty directories from path's parent up to and including stop.
void removeEmptyParents(std::string path, const std::string& stop) {
  // Just lengths are compared, so path must lie below stop. With stop ".deleting/12" and path
  // ".deleting/12/acme/1.0/app.zip" it tries "1.0", "acme" and "12", and then ends because both
  // lengths are equal.
  while (path.size() > stop.size()) {
    path = parentOf(path);
    // rmdir refuses a directory that still has entries, which protects the other files of the same
    // tag. The first refusal ends the climb, since the directories above hold at least this one.
    if (::rmdir(path.c_str()) != 0) return;
  }
}

}  // namespace

base::Result<LocalStore> NewLocal(std::string_view rootDir) {
  std::string root = base::CleanPath(rootDir);
  std::string temp = base::JoinPath(root, ".tmp");
  // The root goes first, so that an obstacle there is reported under the root's name and not under
  // that of ".tmp".
  for (const std::string* dir : {&root, &temp}) {
    if (auto made = base::MakeDirs(*dir, kDirMode); !made) {
      return base::Fail("create artifact directory " + *dir, made);
    }
  }
  // Only a crash leaves staging files behind: every upload removes its own.
  removeStaleStagingFiles(temp);
  return LocalStore(std::move(root), std::move(temp));
}

base::Result<std::string> LocalStore::tempName(std::string_view pattern, base::CryptoRandom& random) const {
  // A slash could place the file outside ".tmp", or in a subdirectory that does not exist.
  if (pattern.find('/') != std::string_view::npos) return base::Fail("pattern contains path separator");
  const std::size_t star = pattern.find_last_of('*');
  const std::string_view prefix = star == std::string_view::npos ? pattern : pattern.substr(0, star);
  const std::string_view suffix = star == std::string_view::npos ? std::string_view() : pattern.substr(star + 1);
  // 8 random bytes become 16 hex digits: "upload-*.zip" gives "upload-", the digits and ".zip",
  // while "upload" just has them appended. An earlier "*" stays in the name as it is.
  auto bytes = base::RandomBytes(random, 8);
  if (!bytes) return base::Fail(bytes.error());
  return base::JoinPath(tempDir_, std::string(prefix) + base::HexEncode(*bytes) + std::string(suffix));
}

base::Result<TempFile> LocalStore::CreateTemp(std::string_view pattern) const {
  base::CryptoRandom random;
  for (int attempt = 0;; ++attempt) {
    auto path = tempName(pattern, random);
    if (!path) return base::Fail("create temp file", path);
    // O_EXCL makes the check for a free name and the creation one step, so two uploads can't end
    // up sharing a file.
    base::UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    if (fd.Valid()) return TempFile{std::move(fd), std::move(*path)};
    const int err = errno;
    // Only a taken name is worth another try with new random digits. attempt counts from 0, so the
    // 100th collision is the one reported.
    if (err != EEXIST || attempt + 1 >= kCreateAttempts) {
      return base::Fail(base::Wrap("create temp file", pathError("open", *path, err)));
    }
  }
}

base::Result<TempFile> LocalStore::AdoptTemp(std::string_view filePath, std::string_view pattern) const {
  const std::string source(filePath);
  base::CryptoRandom random;
  for (int attempt = 0;; ++attempt) {
    auto path = tempName(pattern, random);
    if (!path) return base::Fail("adopt temp file", path);
    // link fails with EEXIST on a taken name, so it claims the name as O_EXCL does in CreateTemp.
    // Both names now lead to the same file, which keeps its own permissions; kFileMode plays no
    // part here.
    if (::link(source.c_str(), path->c_str()) == 0) {
      base::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.Valid()) return TempFile{std::move(fd), std::move(*path)};
      // Saved before the unlink can overwrite it. The link has to go because the caller is not
      // told its name and could not remove it.
      const int err = errno;
      ::unlink(path->c_str());
      return base::Fail(base::Wrap("adopt temp file", pathError("open", *path, err)));
    }
    const int err = errno;
    // Another file system, or one without hard links: the caller copies instead.
    if (err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP) return base::Fail(ErrNotLinkable);
    if (err != EEXIST || attempt + 1 >= kCreateAttempts) {
      return base::Fail(base::Wrap("adopt temp file", pathError("link", *path, err)));
    }
  }
}

base::Result<std::string> LocalStore::absolutePath(std::string_view storagePath) const {
  auto r = resolve(rootDir_, storagePath);
  if (!r) return base::Fail(r.error());
  return std::move(r->absolute);
}

base::Result<void> LocalStore::CommitTemp(std::string_view tempPath, std::string_view storagePath) const {
  auto dest = resolve(rootDir_, storagePath);
  if (!dest) return base::Fail(dest.error());
  // The move needs its target directory to exist. The list of new directories is kept for the
  // flushes at the end.
  auto created = makeParents(rootDir_, dest->relative);
  if (!created) return base::Fail("create artifact parent directory", created);

  const base::Error exists("artifact already exists at " + std::string(storagePath));
  struct stat info {};
  // lstat counts whatever holds the name as taken, including a directory or a dangling link.
  if (::lstat(dest->absolute.c_str(), &info) == 0) return base::Fail(exists);
  if (const int err = errno; err != ENOENT) {
    return base::Fail(base::Wrap("check artifact destination", pathError("lstat", dest->absolute, err)));
  }
  // The check above gives the plain message early; the move itself is what keeps a racing file.
  auto moved = moveNoReplace(std::string(tempPath), dest->absolute);
  if (!moved) return base::Fail("move artifact into place", moved);
  // A file that arrived after the check gives the same error as one found by it, so callers see a
  // single message for both.
  switch (*moved) {
    case MoveOutcome::DestinationExists:
      return base::Fail(exists);
    case MoveOutcome::Moved:
      break;
  }

  // The new name, and the names of the directories made for it, reach the disk.
  std::vector<std::string> dirs{parentOf(dest->absolute)};
  // With "p/1.0/app.zip" and both directories new, dirs becomes "p/1.0", "p" and the root: the
  // places that hold the names "app.zip", "1.0" and "p". Going backwards flushes the deepest
  // first.
  for (auto it = created->rbegin(); it != created->rend(); ++it) dirs.push_back(parentOf(*it));
  for (const std::string& dir : dirs) {
    if (auto synced = syncDir(dir); !synced) {
      (void)::unlink(dest->absolute.c_str());
      return base::Fail("sync artifact directory", synced);
    }
  }
  return {};
}

base::Result<void> LocalStore::Remove(std::string_view storagePath) const {
  auto path = absolutePath(storagePath);
  if (!path) return base::Fail(path.error());
  // Just the file goes; its parent directories stay, even when empty.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::Wrap("remove artifact", pathError("remove", *path, errno)));
  }
  return {};
}

base::Result<void> LocalStore::RemoveTemp(std::string_view tempPath) const {
  // The trimmed text merely decides whether there is anything to do; unlink gets the path
  // untrimmed.
  if (base::TrimSpace(tempPath).empty()) return {};
  const std::string path(tempPath);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::Wrap("remove temp artifact", pathError("remove", path, errno)));
  }
  return {};
}

base::Result<base::UniqueFd> LocalStore::Open(std::string_view storagePath) const {
  auto path = absolutePath(storagePath);
  if (!path) return base::Fail(path.error());
  base::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::Wrap("open artifact", pathError("open", *path, errno)));
  return fd;
}

base::Result<ArtifactContent> LocalStore::OpenForDownload(std::string_view storagePath,
                                                          const DownloadRequest& /*asked*/) const {
  auto file = Open(storagePath);
  if (!file) return base::Fail(file.error());
  struct stat info {};
  // Asks the open descriptor, not the path, so size and type belong to the very file that is sent,
  // even if the name is moved meanwhile.
  if (::fstat(file->Get(), &info) != 0) return base::Fail(base::SysError("fstat", errno));
  if (S_ISDIR(info.st_mode)) return base::Fail(base::SysError("read " + std::string(storagePath), EISDIR));
  return LocalFile{std::move(*file), static_cast<std::int64_t>(info.st_size)};
}

base::Result<std::vector<std::string>> LocalStore::ListArtifacts() const {
  std::vector<std::string> found;
  if (auto listed = listEntries(rootDir_, "", found); !listed) return base::Fail("list artifacts", listed);
  // readdir promises no order, so sorting is what makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

base::Result<std::optional<MovedAside>> LocalStore::MoveAside(std::string_view storagePath,
                                                              std::string_view stamp) const {
  // Taken as it is, not trimmed: a listed name may have blanks at its ends.
  const std::string exact(storagePath);
  // resolveClean expects a clean path. "../outside" and "/etc/passwd" are clean already, so they
  // pass here and are refused by resolveClean with its own messages.
  if (base::CleanPath(exact) != exact) {
    return base::Fail(base::Wrap("move artifact aside", base::Error("path not in clean form " + base::Quote(exact))));
  }
  auto from = resolveClean(rootDir_, exact);
  if (!from) return base::Fail(from.error());
  if (stamp.empty() || stamp == "." || stamp == ".." || stamp.find('/') != std::string_view::npos) {
    return base::Fail(base::Wrap("move artifact aside", base::Error("invalid time stamp " + base::Quote(stamp))));
  }
  // Nothing there (also when a parent is a file) or a directory: nothing to move.
  const auto nothingToMove = [&]() -> base::Result<bool> {
    struct stat info {};
    if (::lstat(from->absolute.c_str(), &info) == 0) {
      return S_ISDIR(info.st_mode) || isLinkToDirectory(from->absolute, info);
    }
    if (errno == ENOENT || errno == ENOTDIR) return true;
    return base::Fail(base::Wrap("move artifact aside", pathError("lstat", from->absolute, errno)));
  };
  // Asked before makeParents runs, so that a path with nothing to move leaves no empty directories
  // below ".orphans". The same question after a failed move tells a lost race from a real error.
  auto nothing = nothingToMove();
  if (!nothing) return base::Fail(nothing.error());
  if (*nothing) return std::nullopt;

  for (int attempt = 1; attempt <= kAsideAttempts; ++attempt) {
    // The first try uses the bare stamp and the second "<stamp>-2", so there is no "-1" and the
    // last name tried ends in "-100".
    const std::string dir = std::string(stamp) + (attempt == 1 ? "" : "-" + std::to_string(attempt));
    const std::string relative = base::JoinPath(base::JoinPath(kOrphansDir, dir), from->relative);
    if (auto made = makeParents(rootDir_, relative); !made) return base::Fail("create orphan directory", made);
    std::string to = base::JoinPath(rootDir_, relative);
    auto moved = moveNoReplace(from->absolute, to);
    if (!moved) {
      // Another mover may have taken it first.
      if (auto gone = nothingToMove(); gone && *gone) return std::nullopt;
      return base::Fail("move artifact aside", moved);
    }
    switch (*moved) {
      case MoveOutcome::Moved:
        return MovedAside{from->absolute, std::move(to)};
      case MoveOutcome::DestinationExists:
        // Leaves the switch but not the loop, which goes on with the next name.
        break;
    }
  }
  return base::Fail(base::Wrap(
      "move artifact aside",
      base::Error("no free name below " + base::JoinPath(rootDir_, kOrphansDir) + " for " + from->relative)));
}

base::Result<std::string> LocalStore::setAsidePath(const SetAside& file) const {
  if (!validElement(file.Tag)) return base::Fail("invalid set-aside tag " + base::Quote(file.Tag));
  // Resolving again gives the clean relative form, so the set-aside name is the same however the
  // storage path was written.
  auto storage = resolve(rootDir_, file.StoragePath);
  if (!storage) return base::Fail(storage.error());
  return base::JoinPath(base::JoinPath(base::JoinPath(rootDir_, kDeletingDir), file.Tag), storage->relative);
}

base::Result<bool> LocalStore::SetAsideForDelete(std::string_view storagePath, std::string_view tag) const {
  auto from = resolve(rootDir_, storagePath);
  if (!from) return base::Fail(from.error());
  auto to = setAsidePath({std::string(tag), from->relative});
  if (!to) return base::Fail(to.error());
  struct stat info {};
  // Comes before makeParents, so a missing file or a directory leaves nothing new below
  // ".deleting".
  if (::lstat(from->absolute.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return base::Fail(base::Wrap("set artifact aside", pathError("lstat", from->absolute, errno)));
  }
  if (S_ISDIR(info.st_mode)) return false;
  const std::string relative = base::JoinPath(base::JoinPath(kDeletingDir, tag), from->relative);
  if (auto made = makeParents(rootDir_, relative); !made) return base::Fail("create deleting directory", made);
  auto moved = moveNoReplace(from->absolute, *to);
  if (!moved) return base::Fail("set artifact aside", moved);
  switch (*moved) {
    case MoveOutcome::DestinationExists:
      // No other name is tried, unlike in MoveAside: setAsidePath has to find the file again from
      // tag and storage path alone.
      return base::Fail(base::Wrap("set artifact aside", base::Error("already set aside: " + *to)));
    case MoveOutcome::Moved:
      break;
  }
  // The caller may drop its row once this returns true, so the new name has to be on disk by then.
  if (auto synced = syncRename(from->absolute, *to); !synced) return base::Fail("set artifact aside", synced);
  return true;
}

base::Result<std::vector<SetAside>> LocalStore::ListSetAside() const {
  const std::string deleting = base::JoinPath(rootDir_, kDeletingDir);
  std::vector<SetAside> found;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(deleting.c_str()), ::closedir);
  if (!dir) {
    // The directory first appears with the first delete, so its absence means an empty list.
    if (errno == ENOENT) return found;
    return base::Fail(base::Wrap("list set-aside artifacts", pathError("open", deleting, errno)));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return base::Fail(base::Wrap("list set-aside artifacts", pathError("read", deleting, errno)));
      break;
    }
    const std::string tag = entry->d_name;
    if (tag == "." || tag == "..") continue;
    const std::string tagDir = base::JoinPath(deleting, tag);
    struct stat info {};
    // Tags are directories; a stray file at this level, or an entry gone since it was read, is
    // passed over.
    if (::lstat(tagDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    std::vector<std::string> files;
    if (auto listed = listEntries(tagDir, "", files); !listed) return base::Fail("list set-aside artifacts", listed);
    for (std::string& file : files) found.push_back({tag, std::move(file)});
  }
  // Tags compare as text, not as numbers: "12" comes before "3".
  std::sort(found.begin(), found.end(), [](const SetAside& a, const SetAside& b) {
    return std::tie(a.Tag, a.StoragePath) < std::tie(b.Tag, b.StoragePath);
  });
  return found;
}

base::Result<bool> LocalStore::RestoreSetAside(const SetAside& file) const {
  auto from = setAsidePath(file);
  if (!from) return base::Fail(from.error());
  auto dest = resolve(rootDir_, file.StoragePath);
  if (!dest) return base::Fail(dest.error());
  if (auto made = makeParents(rootDir_, dest->relative); !made) return base::Fail("restore set-aside artifact", made);
  auto moved = moveNoReplace(*from, dest->absolute);
  if (!moved) return base::Fail("restore set-aside artifact", moved);
  switch (*moved) {
    case MoveOutcome::DestinationExists:
      // The file and its directories stay below ".deleting", and the caller decides what becomes
      // of them.
      return false;
    case MoveOutcome::Moved:
      break;
  }
  // Has to come before removeEmptyParents: syncRename opens the directory the file came from,
  // which the clean-up may delete.
  if (auto synced = syncRename(*from, dest->absolute); !synced) return base::Fail("restore set-aside artifact", synced);
  removeEmptyParents(*from, base::JoinPath(base::JoinPath(rootDir_, kDeletingDir), file.Tag));
  return true;
}

base::Result<void> LocalStore::RemoveSetAside(const SetAside& file) const {
  auto path = setAsidePath(file);
  if (!path) return base::Fail(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::Wrap("remove set-aside artifact", pathError("remove", *path, errno)));
  }
  // Also runs when the file was already gone, so repeating a call cut short after the unlink still
  // clears the empty directories. The climb ends at the tag, and ".deleting" stays.
  removeEmptyParents(*path, base::JoinPath(base::JoinPath(rootDir_, kDeletingDir), file.Tag));
  return {};
}

}  // namespace tidewell::storage
