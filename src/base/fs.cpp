/*
 * Wraps POSIX file calls so that failures come back as errors naming the operation. The link
 * resolver walks a path element by element with a stack of names still to visit, so that link
 * targets are expanded in place. The read and write loops carry on after interruptions and partial
 * transfers until the data is complete or a call fails.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "base/path.h"
#include "base/unique_fd.h"

namespace tidewell::base {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // tolower is undefined for negative values other than EOF, hence the unsigned cast.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error SysError(std::string_view op, int err) { return Error(std::string(op) + ": " + ErrnoText(err)); }

Error PathError(std::string_view op, const std::filesystem::path& path, std::error_code ec) {
  return SysError(std::string(op) + " " + path.string(), ec.value());
}

Result<void> MakeDirs(const std::filesystem::path& dir, unsigned mode) {
  std::filesystem::path current;
  // "/a/b" is tried as "/", "/a" and "/a/b", parents first. mode applies only to directories
  // created here; existing ones keep theirs.
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    // Saved at once, as the stat below may overwrite errno.
    const int err = errno;
    struct stat info {};
    if (err == EEXIST && ::stat(current.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      // A file in the way: say so rather than "file exists", which reads as success.
      return Fail(PathError("mkdir", current, std::error_code(ENOTDIR, std::generic_category())));
    }
    return Fail(PathError("mkdir", current, std::error_code(err, std::generic_category())));
  }
  return {};
}

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit per lookup

// The elements of path from last to first, so that the next one is at the back.
void pushElements(std::vector<std::string>& pending, std::string_view path) {
  // For "a//b" this pushes b, then a; the empty element between the slashes is dropped.
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > begin) pending.emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

}  // namespace

Result<std::string> ResolveLinks(std::string_view path) {
  if (!IsAbsPath(path)) return Fail("resolve links: path " + std::string(path) + " is not absolute");
  std::vector<std::string> pending;
  pushElements(pending, CleanPath(path));
  std::string resolved = "/";  // exists, and holds no link
  int links = 0;
  while (!pending.empty()) {
    std::string element = std::move(pending.back());
    pending.pop_back();
    // Link targets such as "../x" bring these in. Going up by text is correct because resolved
    // holds no link.
    if (element == "." || element == "..") {
      resolved = JoinPath(resolved, element);
      continue;
    }
    const std::string next = JoinPath(resolved, element);
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      const int err = errno;
      if (err != ENOENT && err != ENOTDIR) return Fail(SysError("lstat " + next, err));
      std::string rest = next;
      // Nothing can exist below this point, so the remaining names are appended unexamined,
      // starting from the back of pending, where the next one is.
      for (auto it = pending.rbegin(); it != pending.rend(); ++it) rest += "/" + *it;
      return CleanPath(rest);
    }
    if (!S_ISLNK(info.st_mode)) {
      resolved = next;
      continue;
    }
    // Counted over the whole walk, so a loop ends at the 41st link.
    if (++links > kMaxLinks) return Fail(SysError("resolve " + std::string(path), ELOOP));
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return Fail(SysError("readlink " + next, errno));
    // readlink cuts a long target silently, so a full buffer may hold only part of it.
    if (static_cast<std::size_t>(n) == target.size()) return Fail(SysError("readlink " + next, ENAMETOOLONG));
    target.resize(static_cast<std::size_t>(n));
    // A relative target starts from the link's own directory, which resolved still names. Its
    // elements go on top of pending and are walked before the rest of the path.
    if (IsAbsPath(target)) resolved = "/";
    pushElements(pending, target);
  }
  return resolved;
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return base::Fail(PathError("open", path, std::error_code(errno, std::generic_category())));
  std::string content;
  char buf[32 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(PathError("read", path, std::error_code(errno, std::generic_category())));
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

Result<void> WriteAll(int fd, std::string_view data, std::string_view op) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return Fail(SysError(op, err));
    }
    // If 4 of 10 bytes were taken, the next round writes the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tidewell::base
