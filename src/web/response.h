// The answer a handler builds. Handlers never touch a socket: the connection
// sends the status, the headers and the body (bytes, file ranges sent with
// sendfile, or streamed ranges made while they are sent) after the handler
// returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "web/headers.h"

namespace tidewell::web {

// What the connection sent of the pieces that share it, and who wants to
// know once the answer is done with them.
class SendTally {
 public:
  SendTally() = default;
  ~SendTally() {
    for (const auto& fn : onClose_) fn(sent_.load(std::memory_order_relaxed));
  }
  SendTally(const SendTally&) = delete;
  SendTally& operator=(const SendTally&) = delete;

  // The connection adds what it has sent to the client.
  void AddSent(std::int64_t bytes) { sent_.fetch_add(bytes, std::memory_order_relaxed); }
  // What the connection has handed to the socket so far.
  [[nodiscard]] std::int64_t Sent() const { return sent_.load(std::memory_order_relaxed); }
  // fn runs once, when the last owner lets go, with the bytes sent: all of
  // the answer's ranges, or less when the client went away. Each call adds
  // one more fn.
  void OnClose(std::function<void(std::int64_t sent)> fn) { onClose_.push_back(std::move(fn)); }

 private:
  std::atomic<std::int64_t> sent_{0};
  std::vector<std::function<void(std::int64_t)>> onClose_;
};

// An open file descriptor shared by the pieces of one answer; closed with the last owner.
class FileHandle : public SendTally {
 public:
  explicit FileHandle(base::UniqueFd fd) : fd_(std::move(fd)) {}

  [[nodiscard]] int Fd() const { return fd_.Get(); }

 private:
  base::UniqueFd fd_;
};

// Bytes [Offset, Offset + Length) of an open file.
struct FileRange {
  std::shared_ptr<FileHandle> File;
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
};

// Takes a streamed range's bytes, in order. Write blocks while the
// connection's buffer is full; an error means the connection gave up (the
// client went away, a write timeout, the server's shutdown) and the producer
// should stop.
class StreamSink {
 public:
  [[nodiscard]] virtual base::Result<void> Write(std::string_view bytes) = 0;
  // Ends when the connection gives up, for a producer that waits for
  // something other than Write.
  [[nodiscard]] virtual const base::Context& Ctx() const = 0;

 protected:
  ~StreamSink() = default;
};

// Content made while it is sent (bytes fetched from elsewhere), shared by the
// pieces of one answer.
class StreamSource : public SendTally {
 public:
  virtual ~StreamSource() = default;

  // Writes bytes [offset, offset + length) to sink and then returns. Runs on a
  // pool thread (base/offload.h) once the connection gets to the piece, so it
  // may block; it must touch nothing that only a loop thread may. An error,
  // or fewer bytes, ends the answer by closing the connection.
  [[nodiscard]] virtual base::Result<void> Produce(std::int64_t offset, std::int64_t length, StreamSink& sink) = 0;
};

// Bytes [Offset, Offset + Length) of a streamed source.
struct StreamRange {
  std::shared_ptr<StreamSource> Source;
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
};

// A handler asks the server to drop the connection without an answer by throwing this.
struct AbortResponse {};

// Where a file or streamed piece comes from: its tally and its offset there.
struct PieceSource {
  SendTally* Tally = nullptr;
  std::int64_t Offset = 0;
};

class Response {
 public:
  using Piece = std::variant<std::string, FileRange, StreamRange>;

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
  // Appends a streamed range to the body; fixes the status at 200 if none was set.
  void WriteStream(StreamRange range);

  // The status fixed so far; 0 when the handler has written nothing.
  [[nodiscard]] int Status() const { return status_; }
  [[nodiscard]] bool HeaderWritten() const { return status_ != 0; }
  // Body bytes written so far (bytes, file and streamed ranges).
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

// The source of a file or streamed piece; nullopt for bytes.
[[nodiscard]] std::optional<PieceSource> SourceOf(const Response::Piece& piece);

}  // namespace tidewell::web
