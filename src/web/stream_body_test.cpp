// Streamed ranges through a real server: the producer runs on the pool while
// the connection sends what it has made.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/test_server.h"
#include "web/response.h"

namespace tidewell::web {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::TestServer;

constexpr std::size_t kChunk = 16 << 10;
// The connection's buffer: the producer is never further ahead of the socket.
constexpr std::int64_t kBuffer = 256 << 10;

// The period of 23 does not divide kChunk, so a skipped chunk or two neighbours swapped show up in
// the body: 16384 % 23 is 8, and the second chunk starts with 'i' instead of 'a'.
char byteAt(std::int64_t at) { return static_cast<char>('a' + at % 23); }

// Makes its bytes in kChunk writes; holds after holdAt bytes until Release,
// and fails there instead when failAt is reached.
class testSource final : public StreamSource {
 public:
  // Both marks count from the start of the range and are compared only between chunks, so they
  // must be multiples of kChunk: 20000 would be stepped over, and -1 never matches.
  std::int64_t holdAt = -1;
  std::int64_t failAt = -1;
  std::atomic<std::int64_t> produced{0};
  std::atomic<bool> stopped{false};  // a Write failed
  // Set on every way out of Produce, and after stopped, so a test that has seen it may read
  // stopped at once.
  std::atomic<bool> returned{false};

  base::Result<void> Produce(std::int64_t offset, std::int64_t length, StreamSink& sink) override {
    const auto done = [this](base::Result<void> result) {
      returned = true;
      return result;
    };
    std::string chunk;
    for (std::int64_t at = offset; at < offset + length;) {
      if (at - offset == holdAt) {
        std::unique_lock lock(mu_);
        // Ends on Release or on a stop request, and the result is not looked at: after a stop the
        // loop goes on to Write, whose failure is what ends Produce.
        released_.wait(lock, sink.Ctx().StopToken(), [&] { return release_; });
      }
      if (at - offset == failAt) return done(base::Fail("the source broke"));
      const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(kChunk), offset + length - at);
      chunk.clear();
      for (std::int64_t i = 0; i < n; ++i) chunk.push_back(byteAt(at + i));
      if (auto wrote = sink.Write(chunk); !wrote) {
        stopped = true;
        return done(wrote);
      }
      at += n;
      produced += n;
    }
    return done({});
  }

  void Release() {
    {
      const std::lock_guard lock(mu_);
      release_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any released_;
  bool release_ = false;
};

std::string expected(std::int64_t length) {
  std::string out;
  for (std::int64_t i = 0; i < length; ++i) out.push_back(byteAt(i));
  return out;
}

// Polls cond for up to five seconds: a bound for a hung test, not a speed check.
template <typename Cond>
bool eventually(Cond cond) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

struct served {
  std::shared_ptr<testSource> source;
};

// The handler keeps a reference to s, so each test declares s before its server, which is then
// destroyed first.
Handler streaming(served& s, std::int64_t length) {
  return [&s, length](Response& w, Request& r) {
    if (r.Path != "/a") return w.Write("not streamed");
    w.Header().Set("Content-Length", std::to_string(length));
    w.WriteStream({s.source, 0, length});
  };
}

TEST(StreamBodyTest, TheFirstBytesGoOutBeforeTheProducerHasFinished) {
  served s{std::make_shared<testSource>()};
  s.source->holdAt = 4 * kChunk;
  const std::int64_t length = 10 * kChunk + 5;
  ServerOptions options;
  // With a single loop thread, the answer to /b below can only come if the held stream does not
  // occupy that thread.
  options.Threads = 1;
  TestServer server(streaming(s, length), options);
  HttpClient client(server.Port());
  ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));

  // The held producer has made only its first chunks, and they have arrived.
  std::string got;
  char buffer[8192];
  // Reads until the blank line and at least 65536 body bytes are in. That is well under kBuffer,
  // so it is the hold and not a full buffer that stops the producer.
  while (got.find("\r\n\r\n") == std::string::npos || got.size() - got.find("\r\n\r\n") - 4 < 4 * kChunk) {
    const ssize_t n = ::recv(client.Fd(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  // The producer counts a chunk after its Write returns, which may be after the client has it.
  EXPECT_TRUE(eventually([&] { return s.source->produced.load() == 4 * kChunk; })) << s.source->produced.load();
  EXPECT_FALSE(s.source->returned.load());
  // Meanwhile the one loop thread serves another connection.
  auto other = HttpClient(server.Port()).Do("GET", "/b");
  EXPECT_TRUE(other.has_value());

  s.source->Release();
  auto rest = client.ReadAll();
  ASSERT_TRUE(rest.has_value()) << rest.error().Message();
  got += *rest;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), expected(length));
  EXPECT_EQ(s.source->Sent(), length);
}

TEST(StreamBodyTest, AProducerStaysWithinTheBufferOfASlowClientAndStopsWhenItGoes) {
  served s{std::make_shared<testSource>()};
  const std::int64_t length = std::int64_t{1} << 30;
  TestServer server(streaming(s, length));
  auto client = std::make_unique<HttpClient>(server.Port());
  ASSERT_TRUE(client->Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));

  // Nothing is read: the producer stops once the buffer is full.
  std::int64_t last = -1;
  // Still means three equal readings: from the previous poll, now, and 50 ms later. The check for
  // now > 0 rules out a producer that has not begun.
  ASSERT_TRUE(eventually([&] {
    const std::int64_t now = s.source->produced.load();
    std::this_thread::sleep_for(50ms);
    const bool still = now > 0 && now == last && now == s.source->produced.load();
    last = now;
    return still;
  }));
  EXPECT_LE(s.source->produced.load() - s.source->Sent(), kBuffer);

  client.reset();
  ASSERT_TRUE(eventually([&] { return s.source->returned.load(); }));
  EXPECT_TRUE(s.source->stopped.load());
  EXPECT_LT(s.source->Sent(), length);
}

TEST(StreamBodyTest, AProducerThatFailsOrHoldsPastTheWriteTimeoutClosesTheConnection) {
  // Each case sets one mark and leaves the other at -1: the first breaks after 49152 bytes, the
  // second holds after 32768 and is never released, so it relies on the write timeout to end it.
  const struct {
    const char* name;
    std::int64_t failAt;
    std::int64_t holdAt;
  } cases[] = {{"fails midway", 3 * kChunk, -1}, {"holds", -1, 2 * kChunk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    served s{std::make_shared<testSource>()};
    s.source->failAt = c.failAt;
    s.source->holdAt = c.holdAt;
    const std::int64_t length = 8 * kChunk;
    ServerOptions options;
    options.WriteTimeout = 300ms;
    TestServer server(streaming(s, length), options);
    HttpClient client(server.Port());
    ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    auto all = client.ReadAll();
    ASSERT_TRUE(all.has_value()) << all.error().Message();
    ASSERT_NE(all->find("200 OK"), std::string::npos);
    // The 200 and the Content-Length go out before the trouble, so the client sees it only as a
    // body shorter than the 131072 bytes announced.
    EXPECT_LT(all->size() - all->find("\r\n\r\n") - 4, static_cast<std::size_t>(length));
    ASSERT_TRUE(eventually([&] { return s.source->returned.load(); }));
    // What was made before the break still has to reach the socket: exactly 49152 bytes in the
    // first case and 32768 in the second.
    EXPECT_EQ(s.source->Sent(), c.failAt > 0 ? c.failAt : c.holdAt);
  }
}

TEST(StreamBodyTest, TheServersEndStopsAProducerAndWaitsForIt) {
  served s{std::make_shared<testSource>()};
  s.source->holdAt = kChunk;
  {
    TestServer server(streaming(s, 4 * kChunk));
    HttpClient client(server.Port());
    ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return s.source->produced.load() == kChunk; }));
    // The producer is held and never released, so the response cannot complete within the 50 ms
    // and Stop is expected to report an error.
    auto stopped = server.Stop(base::Context::Background().WithTimeout(50ms));
    EXPECT_FALSE(stopped.has_value());
  }
  // Read without polling: the server's destructor must not finish before the producer has
  // returned. The source is still there to ask because s lives outside the block.
  EXPECT_TRUE(s.source->returned.load());
}

}  // namespace
}  // namespace tidewell::web
