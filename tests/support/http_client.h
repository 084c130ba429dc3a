// A small blocking HTTP/1.1 client for tests: raw bytes out, parsed answers in.
// Every wait is bounded by the client's timeout.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "web/headers.h"

namespace tidewell::testing {

struct ClientResponse {
  std::string Version;  // "HTTP/1.1"
  int Status = 0;
  std::string Reason;
  web::Headers Header;  // every line, in order
  std::string Body;
};

class HttpClient {
 public:
  // Connects to 127.0.0.1:port; throws when it cannot.
  explicit HttpClient(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends every byte.
  [[nodiscard]] base::Result<void> Send(std::string_view raw);

  // Reads one answer (an interim 100 Continue counts as one). The body follows
  // Content-Length, chunked framing or the close; there is none for 1xx, 204, 304
  // and, with forHead, for the answer to a HEAD request.
  [[nodiscard]] base::Result<ClientResponse> ReadResponse(bool forHead = false);

  // Sends "method target HTTP/1.1" with Host, the given fields and a Content-Length
  // body, then reads the answer.
  [[nodiscard]] base::Result<ClientResponse> Do(std::string_view method, std::string_view target,
                                                const std::vector<std::pair<std::string, std::string>>& fields = {},
                                                std::string_view body = {});

  // Everything the server sends until it closes the connection.
  [[nodiscard]] base::Result<std::string> ReadAll();

  // True when the server closes the connection (end of stream or reset) within
  // timeout; bytes that arrive meanwhile are dropped.
  [[nodiscard]] bool WaitClosed(std::chrono::milliseconds timeout);

  // Ends the sending side; the server sees the end of the stream.
  void CloseWrite();

  [[nodiscard]] int Fd() const { return fd_; }

 private:
  [[nodiscard]] base::Result<bool> fill();
  [[nodiscard]] base::Result<std::string> readLine();
  [[nodiscard]] base::Result<std::string> readExactly(std::size_t n);

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
};

// Connects, sends raw and returns everything until the server closes.
[[nodiscard]] base::Result<std::string> SendRaw(int port, std::string_view raw);

}  // namespace tidewell::testing
