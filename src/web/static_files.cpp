#include "web/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path.h"
#include "web/conditional.h"
#include "web/html_escape.h"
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

Opened openPath(const std::string& path) {
  Opened o;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    o.Errno = errno;
    return o;
  }
  o.File = std::make_shared<FileHandle>(fd);
  if (::fstat(fd, &o.Info) != 0) o.Errno = errno;
  return o;
}

void answerError(Response& w, int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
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
    page += "<a href=\"" + EscapePath(e.Name) + "\">" + HTMLEscape(e.Name) + "</a>\n";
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
  if (name.find('\0') != std::string::npos) {
    TextError(w, 500, "500 Internal Server Error");
    return;
  }

  Opened f = openPath(root + name);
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
    if (base == "/" || base == ".") {
      TextError(w, 500, "http: attempting to traverse a non-directory");
      return;
    }
    localRedirect(w, r, "../" + std::string(base));
    return;
  }
  std::string fileName(baseName(name));
  if (isDir) {
    Opened index = openPath(root + name + "/index.html");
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
