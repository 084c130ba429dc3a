// The answer a handler builds. Handlers never touch a socket: the connection
// sends the status, the headers and the body (bytes, or file ranges sent with
// sendfile) after the handler returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/unique_fd.h"
#include "web/headers.h"

namespace tidewell::web {

// An open file descriptor shared by the pieces of one answer; closed with the last owner.
class FileHandle {
 public:
  explicit FileHandle(base::UniqueFd fd) : fd_(std::move(fd)) {}
  ~FileHandle() {
    for (const auto& fn : onClose_) fn(sent_.load(std::memory_order_relaxed));
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  [[nodiscard]] int Fd() const { return fd_.Get(); }

  // The connection adds what it has sent of the file to the client.
  void AddSent(std::int64_t bytes) { sent_.fetch_add(bytes, std::memory_order_relaxed); }
  // fn runs once, when the last owner lets go of the file, with the bytes
  // sent of it: all of the answer's ranges, or less when the client went away.
  // Each call adds one more fn.
  void OnClose(std::function<void(std::int64_t sent)> fn) { onClose_.push_back(std::move(fn)); }

 private:
  base::UniqueFd fd_;
  std::atomic<std::int64_t> sent_{0};
  std::vector<std::function<void(std::int64_t)>> onClose_;
};

// Bytes [Offset, Offset + Length) of an open file.
struct FileRange {
  std::shared_ptr<FileHandle> File;
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
};

// A handler asks the server to drop the connection without an answer by throwing this.
struct AbortResponse {};

class Response {
 public:
  using Piece = std::variant<std::string, FileRange>;

  // Most answers carry a dozen header lines (the security headers among them).
  Response() { header_.Reserve(16); }

  [[nodiscard]] Headers& Header() { return header_; }
  [[nodiscard]] const Headers& Header() const { return header_; }

  // Fixes the status. The first call wins; later calls are ignored, like
  // writing a header that is already on the wire.
  void WriteHeader(int status);
  // Appends body bytes; fixes the status at 200 if none was set.
  void Write(std::string_view bytes);
  // The same for bytes it takes over: a body built whole is not copied.
  void WriteString(std::string bytes);
  // Appends a file range to the body; fixes the status at 200 if none was set.
  void WriteFile(FileRange range);

  // The status fixed so far; 0 when the handler has written nothing.
  [[nodiscard]] int Status() const { return status_; }
  [[nodiscard]] bool HeaderWritten() const { return status_ != 0; }
  // Body bytes written so far (bytes and file ranges).
  [[nodiscard]] std::int64_t BodyBytes() const { return bodyBytes_; }
  [[nodiscard]] const std::vector<Piece>& Body() const { return body_; }

  // Drops the body written so far (the status stays); for error answers that
  // must not carry partial output.
  void ResetBody();

 private:
  Headers header_;
  int status_ = 0;
  std::int64_t bodyBytes_ = 0;
  std::vector<Piece> body_;
};

}  // namespace tidewell::web
