#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace tidewell::base {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error SysError(std::string_view op, int err) { return Error(std::string(op) + ": " + ErrnoText(err)); }

Error PathError(std::string_view op, const std::filesystem::path& path, std::error_code ec) {
  return SysError(std::string(op) + " " + path.string(), ec.value());
}

Result<void> MakeDirs(const std::filesystem::path& dir, unsigned mode) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) == 0) continue;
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

}  // namespace tidewell::base
