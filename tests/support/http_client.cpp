/*
 * Speaks HTTP/1.1 over one blocking loopback socket and parses the answers by hand. Sending loops
 * over poll and send until the bytes are gone. Reading goes through fill, which appends what
 * arrives to a shared buffer, and the line and length readers cut their pieces off its front.
 * Bytes beyond one answer therefore stay buffered for the next read on the same connection. The
 * timeout bounds each single wait for the socket, not a whole call.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/text.h"

namespace tidewell::testing {

namespace {

base::Error sysError(std::string_view op) { return base::Error(std::string(op) + ": " + std::strerror(errno)); }

}  // namespace

HttpClient::HttpClient(int port, std::chrono::milliseconds timeout) : timeout_(timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the socket is closed by hand here.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
  }
}

HttpClient::~HttpClient() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<void> HttpClient::Send(std::string_view raw) {
  while (!raw.empty()) {
    pollfd pfd{fd_, POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout_.count())) <= 0) return base::Fail("send: timed out");
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // kill the test process. MSG_DONTWAIT makes send take only what fits now, so that waiting
    // happens in poll, under the timeout.
    const ssize_t n = ::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return base::Fail(sysError("send"));
    }
    raw.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Appends what arrives within the timeout; false at the end of the stream.
base::Result<bool> HttpClient::fill() {
  pollfd pfd{fd_, POLLIN, 0};
  const int ready = ::poll(&pfd, 1, static_cast<int>(timeout_.count()));
  if (ready == 0) return base::Fail("read: timed out");
  if (ready < 0) return base::Fail(sysError("poll"));
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n < 0) {
    // A reset counts as the end of the stream, like an orderly close, so bytes received before it
    // can still be returned by ReadAll.
    if (errno == ECONNRESET) return false;
    return base::Fail(sysError("recv"));
  }
  if (n == 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

base::Result<std::string> HttpClient::readLine() {
  for (;;) {
    // The buffer is searched before the socket is read, because one fill may have brought several
    // lines. With "A: 1\r\nB" buffered, this returns "A: 1" and leaves "B".
    if (const std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    auto more = fill();
    if (!more) return base::Fail(more.error());
    if (!*more) return base::Fail("unexpected end of stream");
  }
}

base::Result<std::string> HttpClient::readExactly(std::size_t n) {
  while (buffer_.size() < n) {
    auto more = fill();
    if (!more) return base::Fail(more.error());
    if (!*more) return base::Fail("unexpected end of stream in body");
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

base::Result<ClientResponse> HttpClient::ReadResponse(bool forHead) {
  ClientResponse response;
  auto status = readLine();
  if (!status) return base::Fail(status.error());
  const std::size_t sp1 = status->find(' ');
  if (sp1 == std::string::npos) return base::Fail("malformed status line: " + *status);
  const std::size_t sp2 = status->find(' ', sp1 + 1);
  response.Version = status->substr(0, sp1);
  // For "HTTP/1.1 200 OK" the spaces are at 8 and 12, so three characters from 9 give 200. Without
  // a second space the length is huge and substr stops at the end of the line.
  response.Status = std::atoi(status->substr(sp1 + 1, sp2 - sp1 - 1).c_str());
  if (sp2 != std::string::npos) response.Reason = status->substr(sp2 + 1);
  for (;;) {
    auto line = readLine();
    if (!line) return base::Fail(line.error());
    if (line->empty()) break;
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) return base::Fail("malformed header line: " + *line);
    response.Header.Add(line->substr(0, colon), base::TrimSpace(std::string_view(*line).substr(colon + 1)));
  }
  const int code = response.Status;
  // These answers end at the blank line even when they carry a Content-Length, as a HEAD answer
  // may; waiting for a body would run into the timeout.
  if (forHead || (code >= 100 && code < 200) || code == 204 || code == 304) return response;
  if (base::EqualFold(response.Header.Get("Transfer-Encoding"), "chunked")) {
    for (;;) {
      auto sizeLine = readLine();
      if (!sizeLine) return base::Fail(sizeLine.error());
      // The size is hexadecimal, and stoul stops at the first other character, so an extension
      // after a semicolon is ignored.
      const std::size_t size = std::stoul(*sizeLine, nullptr, 16);
      if (size == 0) {
        // Trailer lines are read and dropped up to the blank line, so that the next answer on this
        // connection starts at its status line.
        for (;;) {
          auto trailer = readLine();
          if (!trailer) return base::Fail(trailer.error());
          if (trailer->empty()) return response;
        }
      }
      // The two extra bytes are the CRLF that closes the chunk: "5\r\nhello\r\n" reads 7 bytes
      // after the size line and appends 5.
      auto chunk = readExactly(size + 2);
      if (!chunk) return base::Fail(chunk.error());
      response.Body.append(*chunk, 0, size);
    }
  }
  if (response.Header.Has("Content-Length")) {
    auto body = readExactly(std::stoul(std::string(response.Header.Get("Content-Length"))));
    if (!body) return base::Fail(body.error());
    response.Body = *std::move(body);
    return response;
  }
  // With no framing the body runs until the server closes; a connection left open ends in a
  // timeout error.
  auto rest = ReadAll();
  if (!rest) return base::Fail(rest.error());
  response.Body = *std::move(rest);
  return response;
}

base::Result<ClientResponse> HttpClient::Do(std::string_view method, std::string_view target,
                                            const std::vector<std::pair<std::string, std::string>>& fields,
                                            std::string_view body) {
  std::string raw;
  raw.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: test\r\n");
  bool hasLength = false;
  for (const auto& [name, value] : fields) {
    raw.append(name).append(": ").append(value).append("\r\n");
    // A caller that gives its own framing field keeps it unchanged, and no second length is added.
    hasLength = hasLength || base::EqualFold(name, "Content-Length") || base::EqualFold(name, "Transfer-Encoding");
  }
  if (!body.empty() && !hasLength) raw.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  raw.append("\r\n").append(body);
  if (auto sent = Send(raw); !sent) return base::Fail(sent.error());
  return ReadResponse(method == "HEAD");
}

base::Result<std::string> HttpClient::ReadAll() {
  for (;;) {
    auto more = fill();
    if (!more) return base::Fail(more.error());
    // Hands over the bytes left from earlier reads together with the new ones, and leaves the
    // buffer empty.
    if (!*more) return std::exchange(buffer_, {});
  }
}

bool HttpClient::WaitClosed(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is worked out anew each round, so a server that keeps sending cannot push
    // the deadline back.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
}

// Only the sending direction is shut down, so an answer can still be read afterwards.
void HttpClient::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

base::Result<std::string> SendRaw(int port, std::string_view raw) {
  HttpClient client(port);
  if (auto sent = client.Send(raw); !sent) return base::Fail(sent.error());
  return client.ReadAll();
}

}  // namespace tidewell::testing
