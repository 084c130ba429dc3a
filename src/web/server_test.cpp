/*
 * Exercises the HTTP server over real loopback sockets: a test starts a TestServer with a small
 * handler, talks to its port through HttpClient or SendRaw, and checks the status, headers, body
 * and whether the connection stays open. Handlers run on the server's threads, so what they learn
 * comes back to the test through promises, atomics or vectors under a mutex. These shared objects
 * are declared before the server, so they are destroyed after it and the references a handler
 * captured stay valid. Timing tests choose limits well apart from the pauses they provoke, and use
 * lower bounds a little under the configured limit.
 */
#include "web/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/pauser.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace tidewell::web {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::SendRaw;
using testing::TestServer;

// The whole body, or the read error's message prefixed with "error: ".
std::string readBody(Request& r) {
  std::string body;
  char buffer[4096];
  for (;;) {
    // Read fills at most the 4096 bytes of the buffer, so a longer body takes several rounds, and
    // a count of zero marks its end. On an error the bytes collected so far are dropped and the
    // error text alone is returned, which lets a test see a failed read in the answer.
    auto n = r.Body().Read(buffer);
    if (!n) return "error: " + n.error().Message();
    if (*n == 0) return body;
    body.append(buffer, *n);
  }
}

void echoPath(Response& w, Request& r) { w.Write(r.Path); }

void echoBody(Response& w, Request& r) { w.Write(readBody(r)); }

TEST(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestServer server(echoPath);
  HttpClient client(server.Port());
  // Both requests go through the same client. A server that closed after the first answer would
  // make the second Do fail.
  for (const std::string path : {"/a", "/b%20c"}) {
    auto response = client.Do("GET", path);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Status, 200);
    // Path arrives percent-decoded: "/b%20c" on the request line reaches the handler as "/b c".
    EXPECT_EQ(response->Body, path == "/a" ? "/a" : "/b c");
    EXPECT_TRUE(response->Header.Has("Date"));
    EXPECT_EQ(response->Header.Get("Content-Type"), "text/plain; charset=utf-8");
    // Persistence is the default in HTTP/1.1, so an answer that keeps the connection does not
    // mention it.
    EXPECT_FALSE(response->Header.Has("Connection"));
  }
}

TEST(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server([](Response& w, Request& r) { w.Write(r.Path + ":" + readBody(r)); });
  HttpClient client(server.Port());
  // One Send carries three requests back to back. The server has to take exactly three body bytes,
  // "xyz", for the second one and parse the very next byte as the start of GET /3; a miscount by
  // one would spoil the third answer.
  ASSERT_TRUE(
      client.Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n"
                  "POST /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
                  "GET /3 HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (const char* want : {"/1:", "/2:xyz", "/3:"}) {
    auto response = client.ReadResponse();
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Body, want);
  }
}

TEST(ServerTest, ConnectionPersistence) {
  struct Case {
    const char* name;
    std::string request;
    std::string wantVersion;
    // An empty string expects no Connection value in the answer, as for an HTTP/1.1 request that
    // simply stays open.
    std::string wantConnection;
    bool closes;
  };
  const Case cases[] = {
      {"http/1.1 default", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1", "", false},
      {"client asks close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1", "close", true},
      {"http/1.0 default", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0", "close", true},
      {"http/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0", "keep-alive", false},
      {"handler asks close", "GET /close HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1", "close", true},
  };
  TestServer server([](Response& w, Request& r) {
    // The handler can end persistence itself: a Connection: close set here must show in the answer
    // and also make the server close the socket.
    if (r.Path == "/close") w.Header().Set("Connection", "close");
    w.Write("ok");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, since the closing cases use theirs up.
    HttpClient client(server.Port());
    ASSERT_TRUE(client.Send(c.request));
    auto response = client.ReadResponse();
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Version, c.wantVersion);
    EXPECT_EQ(response->Header.Get("Connection"), c.wantConnection);
    EXPECT_EQ(response->Body, "ok");
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed(2s));
    } else {
      // A missing close header alone would not prove that the connection lives, so a second
      // request has to succeed on it.
      auto again = client.Do("GET", "/");
      ASSERT_TRUE(again) << again.error().Message();
      EXPECT_EQ(again->Body, "ok");
    }
  }
}

TEST(ServerTest, ChunkedRequestBodyIsDecoded) {
  TestServer server([](Response& w, Request& r) {
    // A chunked body has no length known in advance, which the request reports as -1. The value is
    // taken before the body is read, so it is the one a handler sees on entry.
    const std::int64_t declared = r.ContentLength;
    w.Write(std::to_string(declared) + ":" + readBody(r));
  });
  HttpClient client(server.Port());
  // The chunks of 5 and 7 bytes join to the 12 bytes of "hello, world". The extension ";ext=1" and
  // the trailer field after the zero chunk must be consumed without showing up in the body.
  ASSERT_TRUE(
      client.Send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5;ext=1\r\nhello\r\n"
                  "7\r\n, world\r\n"
                  "0\r\nX-Trailer: t\r\n\r\n"));
  auto response = client.ReadResponse();
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->Body, "-1:hello, world");
  // Trailer bytes left unread would be parsed as the start of this request. Its answer "0:" also
  // shows that a GET without a body declares length 0, not -1.
  auto again = client.Do("GET", "/");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Body, "0:");
}

TEST(ServerTest, ExpectContinueIsSentOnFirstBodyRead) {
  TestServer server([](Response& w, Request& r) {
    if (r.Path == "/refuse") {
      w.WriteHeader(401);
      return;
    }
    w.Write(readBody(r));
  });
  {
    HttpClient client(server.Port());
    ASSERT_TRUE(client.Send("PUT /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
    // The client holds the body back until this interim answer arrives. The handler is then inside
    // readBody, whose first read is what causes the 100 to be sent; without it both sides would
    // wait for each other.
    auto interim = client.ReadResponse();
    ASSERT_TRUE(interim) << interim.error().Message();
    EXPECT_EQ(interim->Status, 100);
    ASSERT_TRUE(client.Send("hello"));
    auto response = client.ReadResponse();
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Status, 200);
    EXPECT_EQ(response->Body, "hello");
  }
  {
    // A handler that never reads gets its answer out without inviting the body.
    HttpClient client(server.Port());
    ASSERT_TRUE(client.Send("PUT /refuse HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
    // The first answer read must already be the 401. A 100 sent ahead of the handler's decision
    // would turn up here instead.
    auto response = client.ReadResponse();
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Status, 401);
    // The client was never told to go on, so the server cannot know whether five body bytes or a
    // new request come next. Closing the connection avoids the guess.
    EXPECT_EQ(response->Header.Get("Connection"), "close");
  }
}

TEST(ServerTest, OversizedHeaderBlockGets431AndClose) {
  ServerOptions options;
  options.MaxHeaderBytes = 1024;
  TestServer server(echoPath, options);
  // This header block is 557 bytes long, the 500 of padding included, and so stays under the limit
  // of 1024. It asks for close so that the connection ends after the answer.
  auto small =
      SendRaw(server.Port(),
              "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: " + std::string(500, 'a') + "\r\n\r\n");
  ASSERT_TRUE(small) << small.error().Message();
  EXPECT_TRUE(small->starts_with("HTTP/1.1 200 OK\r\n")) << *small;

  // About 4000 bytes of header pass the limit. The request does not ask for close, so the
  // Connection: close checked below is the server's own decision.
  auto large = SendRaw(server.Port(), "GET /big HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(4000, 'a') + "\r\n\r\n");
  ASSERT_TRUE(large) << large.error().Message();
  EXPECT_TRUE(large->starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << *large;
  EXPECT_NE(large->find("Connection: close\r\n"), std::string::npos);
  // The blank line is followed by the status text as the whole body, with nothing after it.
  EXPECT_TRUE(large->ends_with("\r\n\r\n431 Request Header Fields Too Large"));
}

TEST(ServerTest, MalformedRequestsGet400AndClose) {
  // The cases break different parts of a request: the request line, the Host field that HTTP/1.1
  // requires exactly once, the percent-escape in the path, the digits of Content-Length, and the
  // form of the target.
  const std::pair<const char*, std::string> cases[] = {
      {"garbage", "GARBAGE\r\n\r\n"},
      {"no host", "GET / HTTP/1.1\r\n\r\n"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n"},
      {"relative target", "GET index.html HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  TestServer server(echoPath);
  for (const auto& [name, raw] : cases) {
    SCOPED_TRACE(name);
    // Each case gets its own connection, because the server closes it after a 400: past a
    // malformed request it cannot tell where the next one would begin.
    auto answer = SendRaw(server.Port(), raw);
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 400 Bad Request\r\n")) << *answer;
    EXPECT_NE(answer->find("Connection: close\r\n"), std::string::npos);
  }
}

TEST(ServerTest, HeaderTimeoutClosesSlowClientWhileOthersAreServed) {
  ServerOptions options;
  options.ReadHeaderTimeout = 100ms;
  TestServer server(echoPath, options);
  HttpClient slow(server.Port());
  // The header stops in the middle of the Host line and is never completed, so the header limit is
  // what ends this connection.
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nHost:"));
  const auto start = std::chrono::steady_clock::now();
  HttpClient other(server.Port());
  auto response = other.Do("GET", "/other");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->Body, "/other");
  EXPECT_TRUE(slow.WaitClosed(3s));
  // The server's clock may have started at accept, before the test took its start time. The
  // measured span can therefore be a little shorter than 100 ms, and the bound is 80.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
}

TEST(ServerTest, IdleTimeoutClosesKeepAliveConnection) {
  ServerOptions options;
  // With the header limit at ten seconds, a close within the three seconds allowed below can come
  // from the idle limit but not from the header limit.
  options.ReadHeaderTimeout = 10s;
  options.IdleTimeout = 100ms;
  TestServer server(echoPath, options);
  HttpClient client(server.Port());
  auto response = client.Do("GET", "/");
  ASSERT_TRUE(response) << response.error().Message();
  // Taken after the answer was read, when the server may already be counting idle time, hence 80
  // ms as the lower bound for a limit of 100.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.WaitClosed(3s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
}

TEST(ServerTest, WriteTimeoutEndsAnAnswerThatIsTooLate) {
  ServerOptions options;
  options.WriteTimeout = 50ms;
  std::promise<bool> contextEnded;
  TestServer server(
      [&](Response& w, Request& r) {
        // The handler sleeps for 200 ms against a write limit of 50, so the limit has long passed
        // when it looks at its context and writes.
        std::this_thread::sleep_for(200ms);
        contextEnded.set_value(r.Ctx.Done());
        w.Write("late");
      },
      options);
  auto answer = SendRaw(server.Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(answer) << answer.error().Message();
  // Not even a status line may arrive: the late answer is given up as a whole and the connection
  // just ends.
  EXPECT_EQ(*answer, "");
  // The connection can end while the handler still sleeps, so get() waits here until it has
  // recorded the state of its context.
  EXPECT_TRUE(contextEnded.get_future().get());
}

TEST(ServerTest, ReadTimeoutCoversTheBody) {
  ServerOptions options;
  options.ReadTimeout = 100ms;
  TestServer server(echoBody, options);
  HttpClient client(server.Port());
  // Only 3 of the 10 declared bytes are sent, which leaves the handler waiting in Read until the
  // limit for the whole request expires.
  ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  auto response = client.ReadResponse();
  ASSERT_TRUE(response) << response.error().Message();
  // The timeout fails the read, not the answer: the handler can still write, and readBody returns
  // the error text in place of the partial "abc".
  EXPECT_EQ(response->Body, "error: i/o timeout");
  EXPECT_EQ(response->Header.Get("Connection"), "close");
}

// Threads of this process, from the kernel's list.
std::size_t threadCount() {
  std::size_t n = 0;
  // The kernel keeps one directory entry per thread, and the iterator skips "." and "..". The
  // count covers the test's own threads too, so it makes sense only as a comparison of two
  // moments.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ServerTest, HandlersWaitingForBodyBytesHoldNoThread) {
  ServerOptions options;
  options.Threads = 1;
  TestServer server(echoBody, options);
  HttpClient fast(server.Port());
  // Once a request is answered, every thread the server starts with is running.
  ASSERT_TRUE(fast.Do("GET", "/"));
  const std::size_t before = threadCount();
  constexpr int kSlow = 100;
  std::vector<std::unique_ptr<HttpClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<HttpClient>(server.Port()));
    // Half of the six declared bytes: enough to start the handler, which then has to pause in the
    // middle of the body.
    ASSERT_TRUE(slow.back()->Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nabc"));
  }
  // Long enough for the server to add threads for handlers that block.
  std::this_thread::sleep_for(200ms);
  auto answer = fast.Do("GET", "/");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->Status, 200);
  // A thread per body would be kSlow more; a loaded machine may make the
  // server add some for handlers that ran long before they paused.
  EXPECT_LE(threadCount(), before + kSlow / 4);
  for (int i = 0; i < kSlow; ++i) {
    // The last three bytes complete the six. The remainder keeps the number to one digit, so
    // client 37 sends "de7" and must get "abcde7" back, which also shows that no body reached
    // another client's handler.
    ASSERT_TRUE(slow[i]->Send("de" + std::to_string(i % 10)));
    auto response = slow[i]->ReadResponse();
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Body, "abcde" + std::to_string(i % 10));
  }
}

// Waits up to five seconds until n handlers have stored their wakes.
bool waitFor(std::mutex& mu, const std::vector<base::Pauser::Wake>& wakes, std::size_t n) {
  for (int i = 0; i < 500; ++i) {
    {
      // The lock covers the comparison alone and is released before the sleep; otherwise the
      // handlers could hardly store their wakes. 500 rounds of 10 ms make the five seconds.
      std::lock_guard lock(mu);
      // The size must equal n exactly. A stored wake means that its handler has armed, not that it
      // has paused yet, so callers depend on a wake before Pause not being lost.
      if (wakes.size() == n) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ServerTest, HandlersPausedForAnOutsideWaitHoldNoThread) {
  std::mutex mu;
  std::vector<base::Pauser::Wake> wakes;
  const auto waitForPaused = [&](std::size_t n) { return waitFor(mu, wakes, n); };
  // /wait pauses until the test wakes it, /deadline until its deadline, /early
  // is woken before it pauses, /fast does not pause.
  const Handler handler = [&](Response& w, Request& r) {
    base::Pauser* pauser = base::CurrentPauser();
    // No pauser would mean that the handler cannot give up its thread. The 500 makes this visible
    // as an unexpected body in the test.
    if (pauser == nullptr) {
      w.WriteHeader(500);
      return;
    }
    if (r.Path == "/fast") {
      w.Write("fast");
      return;
    }
    // Arming comes before the wake is handed out, so a wake that fires between this line and Pause
    // still counts. The /early path checks just that by waking first.
    const base::Pauser::Wake wake = pauser->Arm();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (r.Path == "/wait") {
      // The lock ends with this branch, before Pause. A handler that paused while holding the
      // mutex would block waitFor.
      std::lock_guard lock(mu);
      wakes.push_back(wake);
    } else if (r.Path == "/deadline") {
      deadline = std::chrono::steady_clock::now() + 100ms;
    } else {
      wake();
    }
    // Pause returns true for a wake and false once the deadline has passed. Without a deadline, as
    // for /wait and /early, only a wake ends it.
    w.Write(pauser->Pause(deadline) ? "woken" : "timed out");
  };
  ServerOptions options;
  options.Threads = 1;
  TestServer server(handler, options);

  HttpClient waiting(server.Port());
  ASSERT_TRUE(waiting.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(waitForPaused(1));

  // The server's one thread serves others meanwhile.
  HttpClient other(server.Port());
  const struct {
    const char* path;
    const char* want;
  } cases[] = {{"/fast", "fast"}, {"/early", "woken"}, {"/deadline", "timed out"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = other.Do("GET", c.path);
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->Body, c.want);
  }

  // A wake from another thread ends the pause; a second one does nothing.
  std::thread([&] {
    // Read without the lock: the one /wait handler has stored its wake already, which
    // waitForPaused confirmed, and none of the other paths touches the vector.
    wakes[0]();
    wakes[0]();
  }).join();
  auto woken = waiting.ReadResponse();
  ASSERT_TRUE(woken) << woken.error().Message();
  EXPECT_EQ(woken->Body, "woken");
}

TEST(ServerTest, WakesFromAHandlerReachEveryPausedHandler) {
  std::mutex mu;
  std::vector<base::Pauser::Wake> wakes;
  const auto waitForPaused = [&](std::size_t n) { return waitFor(mu, wakes, n); };
  // /wait pauses until /wake-all wakes every paused handler: more than one
  // turn runs at once, so some of them go through the loop.
  const Handler handler = [&](Response& w, Request& r) {
    base::Pauser* pauser = base::CurrentPauser();
    if (r.Path == "/wake-all") {
      std::vector<base::Pauser::Wake> all;
      {
        std::lock_guard lock(mu);
        // The wakes are moved out under the lock and called after it is released, so the mutex is
        // not held while paused handlers are being resumed.
        all.swap(wakes);
      }
      for (const auto& wake : all) wake();
      w.Write(std::to_string(all.size()));
      return;
    }
    const base::Pauser::Wake wake = pauser->Arm();
    {
      std::lock_guard lock(mu);
      wakes.push_back(wake);
    }
    // There is no deadline, so a lost wake would leave this handler paused and its client without
    // an answer.
    w.Write(pauser->Pause(std::nullopt) ? "woken" : "timed out");
  };
  ServerOptions options;
  options.Threads = 1;
  TestServer server(handler, options);

  constexpr std::size_t kWaiting = 10;
  std::vector<std::unique_ptr<HttpClient>> waiting;
  for (std::size_t i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<HttpClient>(server.Port()));
    ASSERT_TRUE(waiting.back()->Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // /wake-all wakes only the handlers stored at that moment. Sent too early, it would miss the
  // later ones, and they would have nobody left to wake them.
  ASSERT_TRUE(waitForPaused(kWaiting));
  HttpClient waker(server.Port());
  auto woke = waker.Do("GET", "/wake-all");
  ASSERT_TRUE(woke) << woke.error().Message();
  EXPECT_EQ(woke->Body, std::to_string(kWaiting));
  for (auto& client : waiting) {
    auto answer = client->ReadResponse();
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->Body, "woken");
  }
}

TEST(ServerTest, BodyIdleTimeoutLimitsThePauseBetweenReads) {
  ServerOptions options;
  // The limit for the whole request stays off, so a timeout seen here comes from the pause between
  // reads.
  options.ReadTimeout = base::Duration(0);
  options.BodyIdleTimeout = 150ms;
  TestServer server(echoBody, options);
  // With a limit of 150 ms, the trickle takes 8 times 40, or 320 ms in all, yet no single pause
  // reaches the limit. The stalled client waits 400 ms before its first byte and exceeds it at
  // once.
  const struct {
    std::string name;
    std::chrono::milliseconds pause;
    std::string body;
    std::string connection;
  } cases[] = {
      // Eight pauses under the limit outlast the limit itself: only a pause counts.
      {"steady trickle", 40ms, "abcdefgh", ""},
      {"stalled", 400ms, "error: i/o timeout", "close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(server.Port());
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n"));
    for (const char byte : std::string("abcdefgh")) {
      std::this_thread::sleep_for(c.pause);
      // The server may have closed the connection by now. A failed send is no test failure, since
      // the answer read below decides the case.
      if (!client.Send(std::string(1, byte))) break;
      // In the stalled case the limit has passed after one pause, so sending the other bytes would
      // only add waiting time.
      if (c.pause > options.BodyIdleTimeout) break;
    }
    auto response = client.ReadResponse();
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Body, c.body);
    EXPECT_EQ(response->Header.Get("Connection"), c.connection);
  }
}

TEST(ServerTest, AnIgnoredBodyDoesNotDelayTheAnswer) {
  TestServer server([](Response& w, Request&) { w.Write("ignored the body"); });
  HttpClient client(server.Port());
  ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  // The rest of the body has not been sent: the answer must not wait for it.
  auto response = client.ReadResponse();
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->Body, "ignored the body");
  EXPECT_EQ(response->Header.Get("Connection"), "");
  // The rest is dropped and the connection serves the next request.
  ASSERT_TRUE(client.Send("defghij"));
  // The seven bytes just sent complete the declared ten. The server must skip exactly these before
  // it reads this request line.
  auto again = client.Do("GET", "/");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Body, "ignored the body");
}

TEST(ServerTest, ABodyCutShortByTheClientReadsAsClientGone) {
  enum class Cut { Close, Reset };
  for (const Cut cut : {Cut::Close, Cut::Reset}) {
    SCOPED_TRACE(cut == Cut::Close ? "end of stream" : "reset");
    // A promise can be set only once, so each way of cutting the body gets fresh ones, along with
    // its own server.
    std::promise<void> started;
    std::promise<base::Result<void>> outcome;
    TestServer server([&](Response&, Request& r) {
      char buffer[64];
      for (bool first = true;; first = false) {
        auto n = r.Body().Read(buffer);
        // Signals after the first read only, because setting the promise a second time would
        // throw.
        if (first) started.set_value();
        if (!n) return outcome.set_value(base::Fail(n.error()));
        // A regular end of the body is stored as success, so a cut that was mistaken for the end
        // would fail the ASSERT_FALSE below.
        if (*n == 0) return outcome.set_value({});
      }
    });
    auto client = std::make_unique<HttpClient>(server.Port());
    ASSERT_TRUE(client->Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"));
    // Cutting the connection before the handler has read could hit the server while it still takes
    // in the header. Waiting here makes sure the cut falls inside the body.
    ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
    if (cut == Cut::Close) {
      // Closes the sending direction after 3 of the 100 declared bytes, so the server sees an
      // orderly end of the stream where data was due.
      client->CloseWrite();
    } else {
      // Closing with a zero linger time sends a reset instead of the end of the stream.
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(client->Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      client.reset();
    }
    auto result = outcome.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    const base::Result<void> read = result.get();
    ASSERT_FALSE(read);
    EXPECT_TRUE(base::Is(read.error(), ErrClientGone)) << read.error().Message();
  }
}

TEST(ServerTest, SlowHandlersDoNotDelayOtherConnections) {
  std::promise<void> release;
  // Two handlers wait for the same event, which a plain future does not allow; a shared one can be
  // waited on by both.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting = 0;
  ServerOptions options;
  // One loop thread: only the threads added for blocked handlers can serve the fast requests.
  options.Threads = 1;
  TestServer server(
      [&](Response& w, Request& r) {
        if (r.Path == "/slow") {
          ++waiting;
          released.wait();
        }
        w.Write(r.Path);
      },
      options);
  // Frees the handlers before the server goes, also when an assertion ends the test early.
  struct Releaser {
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      // The test calls this and the destructor calls it again. The exchange lets only the first
      // call set the promise, as a second set_value would throw.
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Releaser() { (*this)(); }
  } releaser{release};
  std::vector<std::unique_ptr<HttpClient>> slow;
  // Two blocked handlers against one configured thread: a single added thread would be taken by
  // the second of them, so serving the fast requests can need more than one.
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<HttpClient>(server.Port()));
    ASSERT_TRUE(slow.back()->Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (int i = 0; i < 3; ++i) {
    HttpClient fast(server.Port());
    auto response = fast.Do("GET", "/fast");
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Body, "/fast");
  }
  while (waiting.load() < 2) std::this_thread::sleep_for(1ms);
  // Both handlers have entered their wait by now, so the release is what lets the two slow answers
  // through.
  releaser();
  for (auto& client : slow) {
    auto response = client->ReadResponse();
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Body, "/slow");
  }
}

TEST(ServerTest, StopLetsActiveRequestsFinishAndClosesIdleConnections) {
  std::promise<void> entered;
  TestServer server([&](Response& w, Request& r) {
    if (r.Path == "/slow") {
      // Set for /slow alone, because the idle client's request runs the same handler and the
      // promise takes one value.
      entered.set_value();
      std::this_thread::sleep_for(200ms);
    }
    w.Write(r.Path);
  });
  HttpClient idle(server.Port());
  // A completed request leaves this connection open with nothing pending, which is the state Stop
  // has to close without waiting.
  ASSERT_TRUE(idle.Do("GET", "/"));
  HttpClient active(server.Port());
  ASSERT_TRUE(active.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Without this wait, Stop could begin before the server has read the request, and the connection
  // would not count as active.
  entered.get_future().wait();

  // The five seconds leave ample room for the handler's 200 ms, so Stop should succeed by waiting
  // and not by running into its deadline.
  EXPECT_TRUE(server.Stop(base::Context::Background().WithTimeout(5s)));
  auto response = active.ReadResponse();
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->Body, "/slow");
  EXPECT_EQ(response->Header.Get("Connection"), "close");
  EXPECT_TRUE(idle.WaitClosed(1s));
  auto served = server.ServeResult();
  ASSERT_FALSE(served);
  EXPECT_TRUE(base::Is(served.error(), ErrServerClosed));
  EXPECT_EQ(served.error().Message(), "http: Server closed");
  // The port no longer accepts connections, so the client's constructor throws.
  EXPECT_THROW(HttpClient(server.Port()), std::runtime_error);
}

TEST(ServerTest, StopReportsThePassedDeadline) {
  std::promise<void> entered;
  TestServer server([&](Response& w, Request&) {
    entered.set_value();
    std::this_thread::sleep_for(300ms);
    w.Write("done");
  });
  HttpClient active(server.Port());
  ASSERT_TRUE(active.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  entered.get_future().wait();
  // The handler needs 300 ms and Stop gives up after 50, so the request is still running when the
  // error is returned.
  auto stopped = server.Stop(base::Context::Background().WithTimeout(50ms));
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(base::Is(stopped.error(), base::ErrDeadlineExceeded));
  EXPECT_EQ(stopped.error().Message(), "context deadline exceeded");
  // Serve ends with the same error as after a complete shutdown: it reports that Stop has begun,
  // not that the connections have drained.
  EXPECT_TRUE(base::Is(server.ServeResult().error(), ErrServerClosed));
}

TEST(ServerTest, HeadAnswersCarryHeadersOnly) {
  TestServer server([](Response& w, Request& r) {
    if (r.Path == "/declared") {
      // A handler may declare a length without writing a body. The server must pass 1234 on and
      // not replace it with the zero bytes written.
      w.Header().Set("Content-Length", "1234");
      return;
    }
    w.Write("hello");
  });
  HttpClient client(server.Port());
  auto head = client.Do("HEAD", "/");
  ASSERT_TRUE(head) << head.error().Message();
  // The length is that of "hello", as a GET would have it, although the body itself is left out.
  EXPECT_EQ(head->Header.Get("Content-Length"), "5");
  auto declared = client.Do("HEAD", "/declared");
  ASSERT_TRUE(declared) << declared.error().Message();
  EXPECT_EQ(declared->Header.Get("Content-Length"), "1234");
  // Had a body followed either HEAD answer, this one would be misread.
  auto get = client.Do("GET", "/");
  ASSERT_TRUE(get) << get.error().Message();
  EXPECT_EQ(get->Body, "hello");
}

TEST(ServerTest, AnswerFramingOnTheWire) {
  TestServer server([](Response& w, Request& r) {
    if (r.Path == "/nothing") return;
    if (r.Path == "/nocontent") {
      w.WriteHeader(204);
      // A 204 answer cannot have a body, so this text must not reach the wire. If it did, the
      // client would read it as the beginning of the /page answer.
      w.Write("dropped");
      return;
    }
    // Add keeps both cookies as separate values, in the order given; each needs its own header
    // line.
    w.Header().Add("Set-Cookie", "a=1");
    w.Header().Add("Set-Cookie", "b=2");
    w.Write("<html><body>hi</body></html>");
  });
  HttpClient client(server.Port());
  auto nothing = client.Do("GET", "/nothing");
  ASSERT_TRUE(nothing) << nothing.error().Message();
  EXPECT_EQ(nothing->Status, 200);
  // A handler that does nothing still gives a complete 200. The explicit zero length tells the
  // client that the answer is over while the connection stays open.
  EXPECT_EQ(nothing->Header.Get("Content-Length"), "0");
  EXPECT_FALSE(nothing->Header.Has("Content-Type"));

  auto noContent = client.Do("GET", "/nocontent");
  ASSERT_TRUE(noContent) << noContent.error().Message();
  EXPECT_EQ(noContent->Status, 204);
  EXPECT_FALSE(noContent->Header.Has("Content-Length"));

  auto page = client.Do("GET", "/page");
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->Header.Values("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  // The handler sets no type, so the server derives it from the body: this one starts with
  // "<html>", whereas the plain paths of the first test came out as text/plain.
  EXPECT_EQ(page->Header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->Body, "<html><body>hi</body></html>");
}

TEST(ServerTest, FileRangesAreSentBetweenBytes) {
  testing::TempDir dir;
  const auto path = dir.Write("data.bin", "0123456789");
  TestServer server([&](Response& w, Request&) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Both ranges below share this handle, and the descriptor it owns stays open until the last
    // reference to it is gone.
    auto file = std::make_shared<FileHandle>(base::UniqueFd(fd));
    w.Header().Set("Content-Type", "application/octet-stream");
    w.Write("[");
    // Offset 2 and length 5 select "23456"; the later range with offset 0 and length 3 gives
    // "012". The second range lies before the first in the file, so the order of the calls
    // decides, not the position.
    w.WriteFile({file, 2, 5});
    w.Write("|");
    w.WriteFile({file, 0, 3});
    w.Write("]");
  });
  HttpClient client(server.Port());
  auto response = client.Do("GET", "/");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->Body, "[23456|012]");
  // The file ranges count towards the length: 1 + 5 + 1 + 3 + 1 = 11.
  EXPECT_EQ(response->Header.Get("Content-Length"), "11");
}

TEST(ServerTest, FailedHandlers) {
  TestServer server([](Response& w, Request& r) {
    if (r.Path == "/abort") throw AbortResponse();
    if (r.Path == "/throw") throw std::runtime_error("boom");
    w.WriteHeader(201);
    throw std::logic_error("after writing");
  });
  auto aborted = SendRaw(server.Port(), "GET /abort HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(aborted) << aborted.error().Message();
  // AbortResponse ends the connection without a single byte, unlike other exceptions, which are
  // answered with a 500 as the next case shows.
  EXPECT_EQ(*aborted, "");

  auto thrown = SendRaw(server.Port(), "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(thrown) << thrown.error().Message();
  EXPECT_TRUE(thrown->starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << *thrown;
  EXPECT_NE(thrown->find("Connection: close\r\n"), std::string::npos);
  // The exception's text must stay out of the answer that the client gets.
  EXPECT_EQ(thrown->find("boom"), std::string::npos);

  auto half = SendRaw(server.Port(), "GET /half HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(half) << half.error().Message();
  // The handler had already chosen status 201 when it threw. Neither that status nor a 500 in its
  // place is sent; the connection simply ends.
  EXPECT_EQ(*half, "");
}

TEST(ServerTest, UnreadBodyIsDrainedOrClosesTheConnection) {
  TestServer server([](Response& w, Request&) { w.Write("ignored the body"); });
  // A leftover of 10 KiB (10 << 10 = 10240 bytes) is read and dropped to save the connection. For
  // 1 MiB (1 << 20 = 1048576 bytes) the server closes instead.
  const std::pair<std::size_t, bool> cases[] = {{10 << 10, false}, {1 << 20, true}};
  for (const auto& [size, closes] : cases) {
    SCOPED_TRACE(size);
    HttpClient client(server.Port());
    // Sending runs beside the reading, because a megabyte may not fit the socket buffers: once the
    // server stops reading, Send could block before the answer is read. Its result is ignored, as
    // the close may cut it short.
    auto sender = std::async(std::launch::async, [&client, size = size] {
      return client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                         std::string(size, 'x'));
    });
    auto response = client.ReadResponse();
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->Body, "ignored the body");
    EXPECT_EQ(response->Header.Get("Connection"), closes ? "close" : "");
    // The sender must be done with the client before the next request uses the same connection, or
    // the two could mix their bytes.
    sender.wait();
    if (!closes) {
      auto again = client.Do("GET", "/");
      ASSERT_TRUE(again) << again.error().Message();
      EXPECT_EQ(again->Status, 200);
    }
  }
}

TEST(ServerTest, RequestContextEndsWhenTheClientGoesAway) {
  std::promise<bool> ended;
  std::promise<void> entered;
  TestServer server([&](Response& w, Request& r) {
    entered.set_value();
    // An upper bound, so that a context that never ends fails the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!r.Ctx.Done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // The error is asked for only once the context is done. It has to be the cancellation, which
    // tells a vanished client from an expired time limit.
    ended.set_value(r.Ctx.Done() && base::Is(r.Ctx.Err().error(), base::ErrCanceled));
    w.Write("x");
  });
  {
    HttpClient client(server.Port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The client is destroyed at the end of this block. Waiting first ensures that the handler is
    // running when the connection goes away.
    entered.get_future().wait();
  }
  EXPECT_TRUE(ended.get_future().get());
}

TEST(ServerTest, ListenReportsAnAddressInUse) {
  TestServer server(echoPath);
  ServerOptions options;
  options.Addr = server.Addr();
  // Listen binds at once, before any Serve, so the taken port is reported here. The address comes
  // from the running server, which makes the clash certain.
  auto second = Server::Listen(options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "listen tcp " + server.Addr() + ": bind: address already in use");
}

TEST(ServerTest, RequestFields) {
  std::promise<Request> seen;
  TestServer server([&](Response& w, Request& r) {
    w.Write("ok");
    // The fields are copied one by one into a separate Request, so the test can check them on its
    // own thread after the handler has returned.
    Request copy;
    copy.Method = r.Method;
    copy.Target = r.Target;
    copy.Path = r.Path;
    copy.RawQuery = r.RawQuery;
    copy.Host = r.Host;
    copy.RemoteAddr = r.RemoteAddr;
    copy.RoutePath = r.RoutePath;
    copy.Header = r.Header;
    seen.set_value(std::move(copy));
  });
  HttpClient client(server.Port());
  ASSERT_TRUE(client.Do("DELETE", "/a%2Fb/c?x=1&y=%20", {{"X-One", "1"}, {"x-one", "2"}}));
  // The handler sets the promise after writing its answer; get() waits for it however early Do
  // returned.
  Request r = seen.get_future().get();
  EXPECT_EQ(r.Method, "DELETE");
  EXPECT_EQ(r.Target, "/a%2Fb/c?x=1&y=%20");
  // The target keeps its escapes while the path is decoded, so "%2F" turns into a slash that can
  // no longer be told from a real one. The query stays raw, with its "%20".
  EXPECT_EQ(r.Path, "/a/b/c");
  EXPECT_EQ(r.RoutePath, "/a/b/c");
  EXPECT_EQ(r.RawQuery, "x=1&y=%20");
  EXPECT_EQ(r.Host, "test");
  EXPECT_TRUE(r.RemoteAddr.starts_with("127.0.0.1:")) << r.RemoteAddr;
  // Names that differ only in case, "X-One" and "x-one", are one field, and its values keep the
  // order in which they were sent.
  EXPECT_EQ(r.Header.Values("X-One"), (std::vector<std::string_view>{"1", "2"}));
}

}  // namespace
}  // namespace tidewell::web
