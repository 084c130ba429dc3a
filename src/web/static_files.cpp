#include "web/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/markup_escape.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "web/conditional.h"
#include "web/serve_file.h"
#include "web/text_error.h"
#include "web/url_path.h"

namespace tidewell::web {
namespace {

constexpr std::string_view kPrefix = "/static/";

struct Opened {
  std::shared_ptr<FileHandle> File;
  struct stat Info {};
  int Errno = 0;  // set when opening or stat failed
};

// True when path, resolved, is root or lies below it; both come from realpath.
bool resolvedWithin(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The same rule as RESOLVE_BENEATH, checked on the resolved path, except that
// a link may climb out of root and back in or name root by an absolute path.
// Open descriptor, or -errno.
int openResolvedWithin(const std::string& rootDir, const std::string& path) {
  const std::unique_ptr<char, FreeDeleter> root(::realpath(rootDir.c_str(), nullptr));
  if (!root) return -errno;
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return -errno;
  if (!resolvedWithin(resolved.get(), root.get())) return -EXDEV;
  const int fd = ::open(resolved.get(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

// Opens name (rooted and cleaned) below root, following links only as long as
// they stay within it. Open descriptor, or -errno (EXDEV for a way out of root).
int openBeneath(const std::string& root, const std::string& name) {
  const std::string rootDir = root.empty() ? "/" : root;
  const base::UniqueFd dir(::open(rootDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return -errno;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, dir.Get(), name.c_str() + 1, &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // EXDEV also refuses links that leave root only to come back (or name it from
  // "/"); EAGAIN is a rename race on ".."; ENOSYS a kernel before 5.6.
  if (errno != EXDEV && errno != EAGAIN && errno != ENOSYS) return -errno;
  return openResolvedWithin(rootDir, root + name);
}

Opened openPath(const std::string& root, const std::string& name) {
  Opened o;
  const int fd = openBeneath(root, name);
  if (fd < 0) {
    o.Errno = -fd;
    return o;
  }
  o.File = std::make_shared<FileHandle>(base::UniqueFd(fd));
  if (::fstat(fd, &o.Info) != 0) o.Errno = errno;
  return o;
}

void answerError(Response& w, int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:  // a name no file can have
    case EXDEV:         // a link out of the root
      TextError(w, 404, "404 page not found");
      return;
    case EACCES:
    case EPERM:
      TextError(w, 403, "403 Forbidden");
      return;
    default:
      TextError(w, 500, "500 Internal Server Error");
  }
}

// A redirect relative to the request URL, which must stay relative because the
// prefix was stripped from the path the server sees.
void localRedirect(Response& w, const Request& r, std::string target) {
  if (!r.RawQuery.empty()) target += "?" + r.RawQuery;
  w.Header().Set("Location", target);
  w.WriteHeader(301);
}

// The last element of a slash-separated path ("/" for the root, "." for "").
std::string_view baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

base::Time modTime(const struct stat& st) {
  using namespace std::chrono;
  return base::Time{} + seconds{st.st_mtim.tv_sec} + duration_cast<microseconds>(nanoseconds{st.st_mtim.tv_nsec});
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct Entry {
  std::string Name;
  bool Dir = false;
};

// The entries of the open directory except "." and ".."; false on a read error.
bool readEntries(const FileHandle& dir, std::vector<Entry>& out) {
  const int fd = ::dup(dir.Fd());
  if (fd < 0) return false;
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
  if (!d) {
    ::close(fd);
    return false;
  }
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) return errno == 0;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), isDir});
  }
}

void listDirectory(Response& w, const FileHandle& dir) {
  std::vector<Entry> entries;
  if (!readEntries(dir, entries)) {
    TextError(w, 500, "Error reading directory");
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  std::string page = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (Entry& e : entries) {
    if (e.Dir) e.Name += '/';
    page += "<a href=\"" + EscapePath(e.Name) + "\">" + base::EscapeMarkup(e.Name) + "</a>\n";
  }
  page += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Write(page);
}

void serveStatic(Response& w, const Request& r, const std::string& root) {
  if (!r.Path.starts_with(kPrefix)) {
    TextError(w, 404, "404 page not found");
    return;
  }
  const std::string_view url = std::string_view(r.Path).substr(kPrefix.size() - 1);  // keeps the leading '/'
  const std::string name = base::CleanPath(url);
  if (name == "/") {
    TextError(w, 404, "404 page not found");
    return;
  }
  if (url.ends_with("/index.html")) {
    localRedirect(w, r, "./");
    return;
  }
  if (name.find('\0') != std::string::npos) {  // no file name holds one
    TextError(w, 404, "404 page not found");
    return;
  }

  Opened f = openPath(root, name);
  if (f.Errno != 0) {
    answerError(w, f.Errno);
    return;
  }
  bool isDir = S_ISDIR(f.Info.st_mode);
  if (isDir && !url.ends_with('/')) {
    localRedirect(w, r, std::string(baseName(url)) + "/");
    return;
  }
  if (!isDir && url.ends_with('/')) {
    const std::string_view base = baseName(url);
    if (base == "/" || base == ".") {  // "file/./": no name to redirect to
      TextError(w, 404, "404 page not found");
      return;
    }
    localRedirect(w, r, "../" + std::string(base));
    return;
  }
  std::string fileName(baseName(name));
  if (isDir) {
    Opened index = openPath(root, name + "/index.html");
    if (index.Errno == 0 && S_ISREG(index.Info.st_mode)) {
      f = std::move(index);
      isDir = false;
      fileName = "index.html";
    }
  }
  if (isDir) {
    if (NotModifiedSince(r, modTime(f.Info))) {
      WriteNotModified(w);
      return;
    }
    SetLastModified(w, modTime(f.Info));
    listDirectory(w, *f.File);
    return;
  }
  if (!S_ISREG(f.Info.st_mode)) {  // devices, sockets and pipes are not content
    TextError(w, 404, "404 page not found");
    return;
  }
  ServeContent(w, r, fileName, modTime(f.Info), f.File, static_cast<std::int64_t>(f.Info.st_size));
}

}  // namespace

Handler StaticFiles(std::string root) {
  if (root.empty()) root = ".";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") root.clear();  // names start with '/' themselves
  return [root = std::move(root)](Response& w, Request& r) { serveStatic(w, r, root); };
}

}  // namespace tidewell::web
