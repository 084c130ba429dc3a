#include "web/connection.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/container/small_vector.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "base/fs.h"
#include "base/offload.h"
#include "base/pauser.h"
#include "base/text.h"
#include "web/coroutine.h"
#include "web/fiber.h"
#include "web/request_parser.h"
#include "web/response_head.h"
#include "web/status_text.h"
#include "web/stream_pipe.h"
#include "web/url.h"
#include "web/wake_event.h"

namespace tidewell::web::detail {

namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

using Socket = net::basic_stream_socket<net::ip::tcp, Executor>;

// Body bytes a handler may leave unread and still keep the connection alive.
constexpr std::size_t kMaxDrainBytes = 256 << 10;
// How long a closing connection discards what the client still sends, so that
// the client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kReadChunk = 32 << 10;
// Most body bytes taken from the socket before the handler's fiber runs again.
constexpr std::size_t kBodyBurst = 256 << 10;
constexpr std::size_t kHeaderChunk = 4096;
// Largest piece of a file range sent before the connection lets the others run.
constexpr std::int64_t kSendfileChunk = 1 << 20;
// Most bytes a streamed range's producer may be ahead of the socket.
constexpr std::size_t kStreamBuffer = 256 << 10;

const base::Error ErrTimeout("i/o timeout");
const base::Error ErrMalformedBody("malformed chunked encoding");
const base::Error ErrConnectionClosed("connection closed by the server");

// Bytes received but not parsed yet.
class InBuffer {
 public:
  [[nodiscard]] std::string_view Data() const { return {data_.get() + begin_, end_ - begin_}; }
  [[nodiscard]] bool Empty() const { return begin_ == end_; }
  void Consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Free space for at least min more bytes.
  [[nodiscard]] std::span<char> Prepare(std::size_t min) {
    if (capacity_ - end_ < min && begin_ > 0) {
      std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (capacity_ - end_ < min) {
      const std::size_t capacity = std::max(capacity_ * 2, end_ + min);
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      if (end_ > 0) std::memcpy(grown.get(), data_.get(), end_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return {data_.get() + end_, capacity_ - end_};
  }
  void Commit(std::size_t n) { end_ += n; }
  // Gives back the room of a large header or body once nothing is buffered.
  void ShrinkIfIdle() {
    if (Empty() && capacity_ > kReadChunk * 2) {
      data_.reset();
      capacity_ = 0;
    }
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

std::optional<SteadyClock::time_point> after(SteadyClock::time_point t, const std::optional<base::Duration>& d) {
  if (!d) return std::nullopt;
  return t + std::chrono::duration_cast<SteadyClock::duration>(*d);
}

std::optional<SteadyClock::time_point> earlier(std::optional<SteadyClock::time_point> a,
                                               std::optional<SteadyClock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::int64_t deadlineNanos(std::optional<SteadyClock::time_point> t) { return t ? SteadyNanos(*t) : 0; }

bool hasToken(const Headers& header, std::string_view name, std::string_view token) {
  for (const Headers::Field& field : header.Fields()) {
    if (!base::EqualFold(field.first, name)) continue;
    std::string_view value = field.second;
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      if (base::EqualFold(base::TrimSpace(value.substr(0, comma)), token)) return true;
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  return false;
}

// The pieces of an answer for sendmsg, dropped from the front as they are sent.
class IoVector {
 public:
  void Add(std::string_view bytes) {
    if (!bytes.empty()) iov_.push_back({const_cast<char*>(bytes.data()), bytes.size()});
  }
  [[nodiscard]] bool Empty() const { return first_ == iov_.size(); }
  [[nodiscard]] std::span<iovec> Span() { return {iov_.data() + first_, iov_.size() - first_}; }
  void Advance(std::size_t n) {
    while (n > 0 && first_ < iov_.size()) {
      iovec& front = iov_[first_];
      if (n >= front.iov_len) {
        n -= front.iov_len;
        ++first_;
      } else {
        front.iov_base = static_cast<char*>(front.iov_base) + n;
        front.iov_len -= n;
        n = 0;
      }
    }
  }

 private:
  boost::container::small_vector<iovec, 8> iov_;
  std::size_t first_ = 0;
};

class Connection;

// The Request's view of its body: reads it through the connection, whose
// coroutine receives the bytes while the handler's fiber is paused.
class BodyReader final : public base::Reader {
 public:
  explicit BodyReader(Connection& conn) : conn_(conn) {}
  [[nodiscard]] base::Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  Connection& conn_;
};

class Connection final : public base::Pauser {
 public:
  Connection(net::io_context& io, std::shared_ptr<ServerShared> shared, int fd, bool ipv6, std::string remoteAddr)
      : shared_(std::move(shared)),
        limits_(shared_->Limits),
        socket_(io.get_executor(), ipv6 ? net::ip::tcp::v6() : net::ip::tcp::v4(), fd),
        state_(std::make_shared<ConnState>(fd)),
        remoteAddr_(std::move(remoteAddr)),
        ctx_(base::Context::Background().WithCancel(state_->Gone)) {
    shared_->Registry.Add(state_);
  }

  ~Connection() {
    state_->Gone.request_stop();
    // Leave the registry before the descriptor closes (with socket_).
    shared_->Registry.Remove(state_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Task<void> Run() {
    const auto acceptedAt = SteadyClock::now();
    for (bool first = true;; first = false) {
      const bool again = co_await serveOne(first, acceptedAt);
      if (!again) break;
    }
  }

  // One read of the body for the handler. Runs on the handler's fiber and pauses
  // it whenever the connection must receive or send first.
  base::Result<std::size_t> ReadBody(std::span<char> out) {
    if (out.empty()) return 0;
    for (;;) {
      if (bodyError_) return base::Fail(*bodyError_);
      if (expectContinue_ && !continueSent_ && !parser_->is_done()) {
        waitForConnection(Want::Continue);
        continue;
      }
      auto step = bodyStep(out);
      if (!step) return base::Fail(step.error());
      if (*step != kNeedInput) return *step;
      waitForConnection(Want::Input);
    }
  }

 private:
  static constexpr std::size_t kNeedInput = SIZE_MAX;

  // What a paused handler waits for.
  enum class Want { Input, Continue, Wake };

  // Serves one request; false when the connection must close.
  Task<bool> serveOne(bool first, SteadyClock::time_point acceptedAt) {
    if (in_.Empty()) {
      in_.ShrinkIfIdle();
      state_->Phase.store(ConnPhase::Idle);
      const auto now = SteadyClock::now();
      // The first request's header time runs from the accept; later ones wait for their
      // first byte with the idle limit.
      state_->Deadline.store(
          deadlineNanos(first ? earlier(after(acceptedAt, limits_.Header), after(acceptedAt, limits_.Read))
                              : after(now, limits_.Idle)));
      // Stop() may have looked at this connection before it became idle.
      if (!first && shared_->ShuttingDown.load()) co_return false;
      // Asio's read tries the socket at once and otherwise waits without re-arming epoll.
      const auto room = in_.Prepare(kHeaderChunk);
      boost::system::error_code ec;
      const std::size_t got =
          co_await socket_.async_read_some(net::buffer(room.data(), room.size()), net::redirect_error(kAwait, ec));
      if (ec || got == 0) co_return false;
      in_.Commit(got);
    }
    if (!state_->ClaimActive()) co_return false;

    const auto start = first ? acceptedAt : SteadyClock::now();
    readDeadline_ = after(start, limits_.Read);
    state_->Deadline.store(deadlineNanos(earlier(after(start, limits_.Header), readDeadline_)));

    Request request;
    parser_.emplace(request, limits_.MaxHeaderBytes);
    bodyError_.reset();
    expectContinue_ = false;
    continueSent_ = false;
    for (;;) {
      boost::beast::error_code ec;
      const std::size_t used = parser_->put(net::buffer(in_.Data().data(), in_.Data().size()), ec);
      in_.Consume(used);
      if (parser_->is_header_done()) break;
      if (ec == http::error::need_more) {
        const auto room = in_.Prepare(kHeaderChunk);
        boost::system::error_code readError;
        const std::size_t got = co_await socket_.async_read_some(net::buffer(room.data(), room.size()),
                                                                 net::redirect_error(kAwait, readError));
        if (readError || got == 0) co_return false;
        in_.Commit(got);
        continue;
      }
      co_await replyError(ec == http::error::header_limit ? 431 : 400);
      co_return false;
    }
    parser_->eager(true);

    if (const int status = prepare(request); status != 0) {
      co_await replyError(status);
      co_return false;
    }

    writeDeadline_ = after(SteadyClock::now(), limits_.Write);
    state_->Deadline.store(deadlineNanos(writeDeadline_));
    request.Ctx = writeDeadline_ ? ctx_.WithDeadline(*writeDeadline_) : ctx_;

    Response response;
    bool aborted = false;
    bool failed = false;
    auto handle = [&] {
      try {
        shared_->Handle(response, request);
      } catch (const AbortResponse&) {
        aborted = true;
      } catch (...) {
        failed = true;
      }
    };
    state_->HandlerSince.store(SteadyNanos(SteadyClock::now()));
    // The handler runs on a fiber that pauses while the connection waits for the
    // client's body or the handler for the database, so neither holds a thread.
    const bool finished = co_await runOnFiber(handle);
    if (!finished) failed = true;
    state_->HandlerSince.store(0);
    if (aborted) co_return false;

    bool close =
        !parser_->keep_alive() || shared_->ShuttingDown.load() || hasToken(response.Header(), "Connection", "close");
    bool linger = false;
    bool drain = false;
    if (!parser_->is_done()) {
      // The client may still be sending a body nobody reads: a small rest is
      // dropped after the answer has gone out, anything else ends the connection.
      if (bodyError_ || (expectContinue_ && !continueSent_) || close || restOverDrainLimit()) {
        close = true;
        linger = true;
      } else {
        drain = true;
      }
    }
    if (failed) {
      // Half an answer is worse than none.
      if (response.HeaderWritten()) co_return false;
      response = Response();
      response.Header().Set("Content-Type", "text/plain; charset=utf-8");
      response.WriteHeader(500);
      response.Write("500 Internal Server Error");
      close = true;
    }

    AnswerFraming framing;
    framing.Head = request.Method == "HEAD";
    framing.VersionMinor = request.VersionMinor;
    framing.Close = close;
    framing.KeepAlive10 = !close && request.VersionMinor == 0;
    const AnswerHead head = FormatAnswerHead(response, framing);
    IoVector iov;
    iov.Add(head.Text);
    bool bytesOnly = true;
    if (head.SendBody) {
      for (const Response::Piece& piece : response.Body()) {
        const auto* bytes = std::get_if<std::string>(&piece);
        if (bytes == nullptr) {
          bytesOnly = false;
          break;
        }
        iov.Add(*bytes);
      }
    }
    // Most answers fit the socket buffer at once; the coroutine path waits for room.
    if (bytesOnly) {
      if (!sendNow(iov)) co_return false;
      if (!iov.Empty()) {
        const bool written = co_await writeAll(iov);
        if (!written) co_return false;
      }
    } else {
      const bool written = co_await writeAnswer(head, response);
      if (!written) co_return false;
    }
    if (close) {
      if (linger) co_await lingerClose();
      co_return false;
    }
    if (drain) {
      const bool drained = co_await drainBody();
      if (!drained) {
        co_await lingerClose();
        co_return false;
      }
    }
    co_return true;
  }

  // Whether the unread rest of a body is known to be too long to drop and keep the connection.
  bool restOverDrainLimit() {
    if (parser_->chunked()) return false;
    const auto rest = parser_->content_length_remaining();
    return rest && *rest > kMaxDrainBytes;
  }

  // Runs handle on a fiber, serving what it pauses for; false when no fiber
  // could be made.
  template <typename Fn>
  Task<bool> runOnFiber(Fn& handle) {
    std::optional<Fiber> fiber;
    try {
      fiber.emplace(std::ref(handle));
    } catch (const std::bad_alloc&) {
      co_return false;
    }
    fiber_ = &*fiber;
    for (;;) {
      bool done = false;
      {
        WakeTurn turn;
        {
          const base::PauserScope pausable(this);
          done = fiber->Resume();
        }
        state_->HandlerSince.store(0);
        turn.RunWakes();
      }
      if (done) break;
      switch (want_) {
        case Want::Input:
          co_await receiveBody();
          break;
        case Want::Wake:
          co_await wakeUp(pauseDeadline_);
          break;
        case Want::Continue: {
          continueSent_ = true;
          IoVector iov;
          iov.Add("HTTP/1.1 100 Continue\r\n\r\n");
          const bool sent = co_await writeAll(iov);
          if (!sent) bodyError_ = ErrConnectionClosed;
          break;
        }
      }
      state_->HandlerSince.store(SteadyNanos(SteadyClock::now()));
    }
    fiber_ = nullptr;
    co_return true;
  }

  // On the handler's fiber: pauses it until the connection has done what it wants.
  void waitForConnection(Want want) {
    want_ = want;
    fiber_->Suspend();
    if (fiber_->Cancelled() && !bodyError_) bodyError_ = ErrConnectionClosed;
  }

 public:
  Wake Arm() override {
    if (!wake_) wake_ = std::make_shared<WakeEvent>(socket_.get_executor());
    return wake_->Arm();
  }

  // On the handler's fiber, for a wait outside the connection.
  bool Pause(std::optional<SteadyClock::time_point> deadline) override {
    if (fiber_->Cancelled()) return false;
    pauseDeadline_ = deadline;
    want_ = Want::Wake;
    fiber_->Suspend();
    return !fiber_->Cancelled() && !wake_->TimedOut();
  }

 private:
  // Waits until the handler's wait ends (by its wake or its deadline).
  Task<void> wakeUp(std::optional<SteadyClock::time_point> deadline) {
    std::optional<net::steady_timer> timer;
    if (deadline) {
      timer.emplace(socket_.get_executor(), *deadline);
      timer->async_wait([event = wake_, round = wake_->Round()](const boost::system::error_code& ec) {
        if (!ec) event->Expire(round);
      });
    }
    co_await wake_->Wait(kAwait);
    if (timer) timer->cancel();
  }

  // Receives more body bytes into in_ without holding a thread, under the read
  // deadline and the longest pause between reads; a failure is kept for the handler.
  Task<bool> receiveBody() {
    const auto deadline = earlier(readDeadline_, after(SteadyClock::now(), limits_.BodyIdle));
    for (;;) {
      // What the socket holds already is taken at once: a wait through the event
      // loop for every chunk of a fast upload would wake another thread each time.
      const Received got = receiveNow();
      if (got == Received::Some) co_return true;
      if (got == Received::Nothing) {
        // A passed deadline ends only the reading side, so that the answer can still go out.
        state_->ReadsOnly.store(true);
        state_->Deadline.store(deadlineNanos(deadline));
        boost::system::error_code ec;
        co_await socket_.async_wait(Socket::wait_read, net::redirect_error(kAwait, ec));
        state_->Deadline.store(deadlineNanos(writeDeadline_));
        state_->ReadsOnly.store(false);
        if (!ec) continue;
      }
      bodyError_ = deadline && SteadyClock::now() >= *deadline ? ErrTimeout : ErrClientGone;
      co_return false;
    }
  }

  enum class Received { Some, Nothing, Ended };

  // Receives what the socket holds without waiting, up to kBodyBurst bytes.
  Received receiveNow() {
    std::size_t total = 0;
    while (total < kBodyBurst) {
      // A sender that fills one chunk gets larger ones: fewer calls for a fast
      // upload, while a slow client's buffer stays small.
      const auto room = in_.Prepare(total == 0 ? kReadChunk : kBodyBurst - total);
      const ssize_t n = ::recv(state_->Fd, room.data(), room.size(), MSG_DONTWAIT);
      if (n > 0) {
        in_.Commit(static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < room.size()) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The end of the stream, a reset, or the reading side shut at a deadline.
      return total > 0 ? Received::Some : Received::Ended;
    }
    return total > 0 ? Received::Some : Received::Nothing;
  }

  // Fills the request from its header; a status to answer with when it is unusable.
  int prepare(Request& request) {
    int hosts = 0;
    for (const Headers::Field& field : request.Header.Fields()) {
      if (base::EqualFold(field.first, "Host")) {
        if (++hosts == 1) request.Host = field.second;
      }
    }
    if (request.VersionMinor > 0 && hosts != 1) return 400;
    if (!ParseTarget(request)) return 400;
    request.RoutePath = request.Path;
    request.RemoteAddr = remoteAddr_;
    request.SpoolDir = limits_.SpoolDir;

    const auto te = request.Header.Values("Transfer-Encoding");
    if (!te.empty() && !(te.size() == 1 && base::EqualFold(base::TrimSpace(te.front()), "chunked"))) return 501;
    if (const auto length = parser_->content_length()) {
      request.ContentLength = static_cast<std::int64_t>(*length);
    } else {
      request.ContentLength = parser_->chunked() ? -1 : 0;
    }
    if (!parser_->is_done()) request.SetBody(std::make_unique<BodyReader>(*this));

    const std::string_view expect = request.Header.Get("Expect");
    if (!expect.empty()) {
      if (!base::EqualFold(expect, "100-continue")) return 417;
      expectContinue_ = request.VersionMinor > 0 && !parser_->is_done();
    }
    return 0;
  }

  // Parses buffered body bytes into out: their count, 0 at the end of the body, or
  // kNeedInput when more must be received first.
  base::Result<std::size_t> bodyStep(std::span<char> out) {
    if (bodyError_) return base::Fail(*bodyError_);
    if (parser_->is_done()) return 0;
    while (!in_.Empty()) {
      parser_->SetSink(out);
      boost::beast::error_code ec;
      const std::size_t used = parser_->put(net::buffer(in_.Data().data(), in_.Data().size()), ec);
      in_.Consume(used);
      if (ec && ec != http::error::need_buffer && ec != http::error::need_more) {
        bodyError_ = ErrMalformedBody;
        return base::Fail(ErrMalformedBody);
      }
      if (parser_->Written() > 0) return parser_->Written();
      if (parser_->is_done()) return 0;
      if (used == 0 || ec == http::error::need_more) break;
    }
    return kNeedInput;
  }

  // Receives into in_ without blocking the thread: the count, 0 at the end or on error.
  Task<std::size_t> readSome() {
    const auto room = in_.Prepare(kHeaderChunk);
    boost::system::error_code ec;
    const std::size_t n =
        co_await socket_.async_read_some(net::buffer(room.data(), room.size()), net::redirect_error(kAwait, ec));
    if (ec) co_return 0;
    in_.Commit(n);
    co_return n;
  }

  // Writes what the socket takes now; false on a broken connection.
  bool sendNow(IoVector& iov) {
    while (!iov.Empty()) {
      msghdr msg{};
      msg.msg_iov = iov.Span().data();
      msg.msg_iovlen = std::min<std::size_t>(iov.Span().size(), IOV_MAX);
      const ssize_t n = ::sendmsg(state_->Fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      iov.Advance(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads and drops a small rest of body the handler left; false when it was too long or broken.
  Task<bool> drainBody() {
    std::array<char, 8192> scratch{};
    std::size_t dropped = 0;
    for (;;) {
      auto step = bodyStep(scratch);
      if (!step) co_return false;
      if (*step == 0) co_return true;
      if (*step == kNeedInput) {
        const bool got = co_await receiveBody();
        if (!got) co_return false;
        continue;
      }
      dropped += *step;
      if (dropped > kMaxDrainBytes) co_return false;
    }
  }

  // Writes all of iov, waiting for the socket as needed.
  Task<bool> writeAll(IoVector& iov) {
    for (;;) {
      if (!sendNow(iov)) co_return false;
      if (iov.Empty()) co_return true;
      boost::system::error_code ec;
      co_await socket_.async_wait(Socket::wait_write, net::redirect_error(kAwait, ec));
      if (ec) co_return false;
    }
  }

  Task<bool> sendFile(const FileRange& range) {
    off_t offset = range.Offset;
    std::int64_t left = range.Length;
    while (left > 0) {
      const std::int64_t chunk = std::min(left, kSendfileChunk);
      const ssize_t n = ::sendfile(state_->Fd, range.File->Fd(), &offset, static_cast<std::size_t>(chunk));
      if (n > 0) {
        left -= n;
        range.File->AddSent(n);
        // On loopback the socket rarely fills up: without this turn a big file
        // would hold its I/O thread until it is sent, starving the other connections.
        if (left > 0) co_await net::post(socket_.get_executor(), kAwait);
        continue;
      }
      // A file that got shorter than its range cannot finish the answer.
      if (n == 0) co_return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
      boost::system::error_code ec;
      co_await socket_.async_wait(Socket::wait_write, net::redirect_error(kAwait, ec));
      if (ec) co_return false;
    }
    co_return true;
  }

  // Starts the range's producer on the pool and sends what it makes as it
  // comes; false when the range could not be sent whole (the status line is
  // out, so the connection must close).
  Task<bool> sendStream(const StreamRange& range) {
    auto pipe = std::make_shared<StreamPipe>(socket_.get_executor(), kStreamBuffer);
    if (!shared_->Producers.Start()) co_return false;
    base::OffloadDetached(
        [pipe, source = range.Source, offset = range.Offset, length = range.Length, shared = shared_] {
          pipe->Finish(source->Produce(offset, length, *pipe));
          shared->Producers.Ended();
        });
    // A wait for the producer sees neither the sweeper's shutdown of the socket
    // nor the server's: the deadline and the connection's end cancel it too.
    const std::stop_callback onGone(state_->Gone.get_token(), [pipe] { pipe->Cancel(); });
    std::optional<net::steady_timer> timer;
    if (writeDeadline_) {
      timer.emplace(socket_.get_executor(), *writeDeadline_);
      timer->async_wait([pipe](const boost::system::error_code& ec) {
        if (!ec) pipe->Cancel();
      });
    }
    std::string chunk;
    std::int64_t left = range.Length;
    bool whole = false;
    for (;;) {
      co_await pipe->Wait(StreamPipe::Until::Bytes, kAwait);
      const StreamPipe::Taken taken = pipe->Take(chunk);
      if (taken == StreamPipe::Taken::Cancelled) break;
      if (taken == StreamPipe::Taken::Ended) {
        whole = left == 0;
        break;
      }
      if (static_cast<std::int64_t>(chunk.size()) > left) break;
      IoVector iov;
      iov.Add(chunk);
      const bool written = co_await writeAll(iov);
      if (!written) break;
      left -= static_cast<std::int64_t>(chunk.size());
      range.Source->AddSent(static_cast<std::int64_t>(chunk.size()));
      pipe->Sent();
    }
    if (!whole) pipe->Cancel();
    // The producer may use what the answer holds: the piece ends only after it.
    co_await pipe->Wait(StreamPipe::Until::Finished, kAwait);
    if (timer) timer->cancel();
    co_return whole && pipe->Succeeded();
  }

  Task<bool> writeAnswer(const AnswerHead& head, const Response& response) {
    IoVector iov;
    iov.Add(head.Text);
    if (head.SendBody) {
      for (const Response::Piece& piece : response.Body()) {
        if (const auto* bytes = std::get_if<std::string>(&piece)) {
          iov.Add(*bytes);
          continue;
        }
        const bool flushed = co_await writeAll(iov);
        if (!flushed) co_return false;
        iov = IoVector();
        bool sent = false;
        if (const auto* file = std::get_if<FileRange>(&piece)) {
          sent = co_await sendFile(*file);
        } else {
          sent = co_await sendStream(std::get<StreamRange>(piece));
        }
        if (!sent) co_return false;
      }
    }
    const bool flushed = co_await writeAll(iov);
    co_return flushed;
  }

  // Answers a request that cannot be served, then closes.
  Task<void> replyError(int status) {
    std::string text = std::to_string(status);
    text.append(" ").append(StatusText(status));
    std::string out = "HTTP/1.1 " + text +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n" + text;
    state_->Deadline.store(deadlineNanos(after(SteadyClock::now(), limits_.Write)));
    IoVector iov;
    iov.Add(out);
    const bool written = co_await writeAll(iov);
    if (written) co_await lingerClose();
  }

  // Ends the sending side, then drops what still arrives for a short while.
  Task<void> lingerClose() {
    state_->Phase.store(ConnPhase::Closing);
    state_->Deadline.store(SteadyNanos(SteadyClock::now() + kLingerTime));
    ::shutdown(state_->Fd, SHUT_WR);
    for (;;) {
      in_.Consume(in_.Data().size());
      const std::size_t got = co_await readSome();
      if (got == 0) co_return;
    }
  }

  std::shared_ptr<ServerShared> shared_;
  const ConnLimits& limits_;
  Socket socket_;
  std::shared_ptr<ConnState> state_;
  std::string remoteAddr_;
  base::Context ctx_;
  InBuffer in_;
  std::optional<RequestParser> parser_;
  std::optional<SteadyClock::time_point> readDeadline_;
  std::optional<SteadyClock::time_point> writeDeadline_;
  std::optional<base::Error> bodyError_;
  Fiber* fiber_ = nullptr;  // the running or paused handler's
  Want want_ = Want::Input;
  std::optional<SteadyClock::time_point> pauseDeadline_;
  std::shared_ptr<WakeEvent> wake_;  // made at the handler's first wait outside the connection
  bool expectContinue_ = false;
  bool continueSent_ = false;
};

base::Result<std::size_t> BodyReader::Read(std::span<char> buffer) { return conn_.ReadBody(buffer); }

Task<void> serve(std::unique_ptr<Connection> conn) { co_await conn->Run(); }

}  // namespace

void ConnRegistry::Add(const std::shared_ptr<ConnState>& conn) {
  std::lock_guard lock(mu_);
  conns_.insert(conn);
}

void ConnRegistry::Remove(const std::shared_ptr<ConnState>& conn) {
  std::lock_guard lock(mu_);
  conns_.erase(conn);
  if (conns_.empty()) empty_.notify_all();
}

void ConnRegistry::ForEach(const std::function<void(const std::shared_ptr<ConnState>&)>& fn) {
  std::lock_guard lock(mu_);
  for (const auto& conn : conns_) fn(conn);
}

std::size_t ConnRegistry::Size() {
  std::lock_guard lock(mu_);
  return conns_.size();
}

bool ConnRegistry::WaitEmpty(SteadyClock::duration timeout) {
  std::unique_lock lock(mu_);
  return empty_.wait_for(lock, timeout, [&] { return conns_.empty(); });
}

void StartConnection(net::io_context& io, std::shared_ptr<ServerShared> shared, int fd, bool ipv6,
                     std::string remoteAddr) {
  auto conn = std::make_unique<Connection>(io, std::move(shared), fd, ipv6, std::move(remoteAddr));
  net::co_spawn(io.get_executor(), serve(std::move(conn)), net::detached);
}

}  // namespace tidewell::web::detail
