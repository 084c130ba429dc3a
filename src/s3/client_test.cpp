#include "s3/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/timestamp.h"
#include "base/unique_fd.h"
#include "support/http_client.h"
#include "support/readers.h"
#include "support/s3_gateway.h"
#include "support/test_server.h"

namespace tidewell::s3 {
namespace {

using namespace std::chrono_literals;

// Set as the Secret by localOptions and distinctive enough that a plain substring search finds it
// in a message, URL or request.
constexpr std::string_view kSecret = "s3dn5a-Rhw/ErxdOpcuOoiHvlr+7012367703";

// A socket listening on 127.0.0.1 at a free port.
struct Listener {
  // Owns the socket, so the port stops listening when the Listener is destroyed; the closed-port
  // case below relies on that.
  base::UniqueFd Fd;
  int Port = 0;
};

// The zeroed sin_port asks the kernel for a free port, and getsockname then reads back which one
// it chose, so tests running side by side do not compete for a fixed number.
Listener listenLocal() {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The steps depend on this order, and || stops at the first failure. The same addr is the input
  // of bind and the output of getsockname, which overwrites the zero port with the real one.
  if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd.Get(), 4) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("listen on 127.0.0.1 failed");
  }
  return {std::move(fd), ntohs(addr.sin_port)};
}

// PathStyle and Region keep their defaults, which is why requests below start with "/b/" and
// credentials name us-east-1. The short timeouts make a test with a stuck server fail in seconds
// rather than after the default five minutes.
Options localOptions(int port) {
  return {.Endpoint = "http://127.0.0.1:" + std::to_string(port),
          .Bucket = "b",
          .AccessKeyID = "AKID",
          .Secret = std::string(kSecret),
          .ConnectTimeout = 2s,
          .RequestTimeout = 3s};
}

// Answers one request on 127.0.0.1 with a canned answer and keeps what was
// asked; a held one answers only once released, as a slow gateway would.
class CannedServer {
 public:
  enum class Hold { No, UntilReleased };

  // The socket already listens when the constructor returns, so a client may connect before the
  // thread reaches accept; the kernel queues the connection. The thread starts in the body, after
  // all members it uses are initialised.
  explicit CannedServer(std::string answer, Hold hold = Hold::No)
      : listener_(listenLocal()), held_(hold == Hold::UntilReleased) {
    thread_ = std::thread([this, answer = std::move(answer)] { serve(answer); });
  }
  // Releasing comes first because a held serve waits without a time limit and join would then
  // never return. If no client ever connected, join can take up to the five seconds of the first
  // poll.
  ~CannedServer() {
    Release();
    thread_.join();
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  [[nodiscard]] int Port() const { return listener_.Port; }
  // The request as received; read after the client call returned.
  [[nodiscard]] const std::string& Request() const { return request_; }

  // Whether the whole request has arrived within five seconds.
  [[nodiscard]] bool WaitReceived() {
    // The predicate is checked before sleeping, so a request that arrived before this call is not
    // missed. False means the five seconds ran out.
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 5s, [&] { return received_; });
  }
  void Release() {
    {
      // Changing the flag under the mutex keeps serve from testing it, missing the notification
      // and then sleeping on. Calling this again is harmless, as the destructor does after a test
      // has released the server itself.
      const std::lock_guard lock(mu_);
      held_ = false;
    }
    changed_.notify_all();
  }

 private:
  // Runs on thread_: accepts one connection, reads until the headers and the announced body are
  // in, reports the arrival, waits for the release if held, then writes the answer. The connection
  // closes on return, as the answer's "Connection: close" announces.
  void serve(const std::string& answer) {
    pollfd p{listener_.Fd.Get(), POLLIN, 0};
    // Bounded so that the thread ends, and the destructor with it, even when the client never
    // connects.
    if (::poll(&p, 1, 5000) != 1) return;
    base::UniqueFd conn(::accept4(listener_.Fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.Valid()) return;
    char buffer[4096];
    // npos stands for a length not yet known, so the loop keeps reading until the blank line after
    // the headers has been seen.
    std::size_t want = std::string::npos;
    while (request_.size() < want) {
      pollfd c{conn.Get(), POLLIN, 0};
      if (::poll(&c, 1, 5000) != 1) return;
      const ssize_t n = ::read(conn.Get(), buffer, sizeof buffer);
      // The peer closed or the read failed: reading stops and the answer is still sent.
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
      const auto end = request_.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        const auto at = request_.find("Content-Length: ");
        // The blank line's 4 bytes and the body follow the headers. With end at 200 and
        // "Content-Length: 50", want is 200 + 4 + 50 = 254; without the header it is 204. The 16
        // skips the header's name, colon and space, and at < end ignores a match inside the body.
        want = end + 4 + (at != std::string::npos && at < end ? std::stoul(request_.substr(at + 16)) : 0);
      }
    }
    {
      // The wait gives up the mutex while sleeping, which lets WaitReceived see received_ and
      // Release clear held_. When nothing is held the predicate is already true and the answer
      // goes out at once.
      std::unique_lock lock(mu_);
      received_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    (void)!::write(conn.Get(), answer.data(), answer.size());
  }

  Listener listener_;
  // Filled by serve without the mutex, hence the rule on Request() about when to read it.
  std::string request_;
  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_ once the thread runs, as is received_; changed_ signals a change of either.
  bool held_;
  bool received_ = false;
  std::thread thread_;
};

// Content-Length is computed from body, so the client knows where the answer ends. "Connection:
// close" tells it not to reuse a connection that serves a single request.
std::string httpAnswer(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Each case copies a good set of options and spoils one field, so a refusal can only come from
// that field. The test starts no server for port 9.
TEST(ClientTest, NewRefusesUnusableOptions) {
  const Options good = localOptions(9);
  struct Case {
    std::string Name;
    Options In;
  };
  std::vector<Case> cases;
  cases.push_back({"no scheme", good});
  cases.back().In.Endpoint = "127.0.0.1:7480";
  cases.push_back({"ftp", good});
  cases.back().In.Endpoint = "ftp://127.0.0.1/";
  cases.push_back({"no host", good});
  cases.back().In.Endpoint = "http:///path";
  cases.push_back({"query", good});
  cases.back().In.Endpoint = "http://127.0.0.1/?x=1";
  cases.push_back({"no bucket", good});
  cases.back().In.Bucket.clear();
  cases.push_back({"no secret", good});
  cases.back().In.Secret.clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = Client::New(c.In);
    // ASSERT leaves the test here on an unexpected success, before error() is read from a result
    // that holds none.
    ASSERT_FALSE(client.has_value());
    EXPECT_TRUE(client.error().Message().starts_with("s3 client: ")) << client.error().Message();
  }
  // The control: the unspoiled options are accepted, so the refusals above are not caused by
  // something they share.
  EXPECT_TRUE(Client::New(good).has_value());
}

TEST(ClientTest, PresignedURLsNameTheBucketByPathOrHost) {
  // Fixes the date in the URL. Options keeps only a pointer to the clock, so it has to outlive
  // both clients.
  base::FixedClock clock(base::parseTimestamp("2026-01-02T03:04:05Z").value());
  Options options = localOptions(7480);
  options.Clock = &clock;
  options.Bucket = "rel";
  auto pathStyle = Client::New(options);
  ASSERT_TRUE(pathStyle.has_value());
  // The key shows the encoding: the space becomes %20 and the plus %2B, while the slash stays a
  // separator. The 90s appears as X-Amz-Expires=90.
  auto url = pathStyle->PresignGet("a b/c+d.zip", 90s, {.ContentDisposition = "attachment"});
  ASSERT_TRUE(url.has_value()) << url.error().Message();
  // Compared only up to "X-Amz-Signature=", so the signature's value is not pinned here. The
  // slashes inside the credential are encoded as %2F because they sit in a query value.
  EXPECT_TRUE(
      url->starts_with("http://127.0.0.1:7480/rel/a%20b/c%2Bd.zip?X-Amz-Algorithm=AWS4-HMAC-SHA256&"
                       "X-Amz-Credential=AKID%2F20260102%2Fus-east-1%2Fs3%2Faws4_request&"
                       "X-Amz-Date=20260102T030405Z&X-Amz-Expires=90&X-Amz-SignedHeaders=host&"
                       "response-content-disposition=attachment&X-Amz-Signature="))
      << *url;
  EXPECT_EQ(url->find(kSecret), std::string::npos);

  options.PathStyle = false;
  options.Endpoint = "https://s3.example.org/";
  auto virtualHost = Client::New(options);
  ASSERT_TRUE(virtualHost.has_value());
  url = virtualHost->PresignGet("k", 1s);
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(url->starts_with("https://rel.s3.example.org/k?X-Amz-Algorithm=")) << *url;

  // The values just outside the allowed range: 0, and 604801 seconds, one more than 7 days. The 1s
  // above is the lower limit itself and is accepted.
  for (const auto ttl : {0s, std::chrono::seconds(std::chrono::days(7)) + 1s}) {
    EXPECT_FALSE(virtualHost->PresignGet("k", ttl).has_value()) << ttl.count();
  }
}

TEST(ClientTest, AnUnreachableGatewayFailsWithinTheTimeouts) {
  int closedPort = 0;
  {
    closedPort = listenLocal().Port;  // closed again when the listener goes
  }
  // Listening, but never accepting or answering: only the request timeout ends the call.
  const Listener silent = listenLocal();
  struct Case {
    std::string Name;
    int Port;
    std::chrono::milliseconds Timeout;
  };
  // The kernel completes the connection to the silent listener although nobody accepts it, so
  // ConnectTimeout does not help there and the 700ms request timeout must end the call. For the
  // closed port the 3s is only an upper bound.
  const Case cases[] = {{"closed port", closedPort, 3s}, {"silent gateway", silent.Port, 700ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Options options = localOptions(c.Port);
    options.RequestTimeout = c.Timeout;
    auto client = Client::New(options);
    ASSERT_TRUE(client.has_value());
    const auto start = std::chrono::steady_clock::now();
    auto head = client->HeadBucket();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(head.has_value());
    EXPECT_TRUE(head.error().Message().starts_with("s3 head bucket: curl: ")) << head.error().Message();
    // One second of slack for a busy machine: at most 1.7s for the silent gateway and 4s for the
    // closed port.
    EXPECT_LT(took, c.Timeout + 1s);
  }
}

TEST(ClientTest, ErrorAnswersCarryStatusAndCodeButNeverTheSecret) {
  struct Case {
    std::string Name;
    std::string Status;
    std::string Body;
    // Null when the status has no sentinel of its own, as with 503.
    const base::Error* Sentinel;
    std::string Message;
  };
  // Puts the secret into the gateway's own message, to show that the client replaces it with
  // "[secret]" before building the error. The "&amp;" must come out as "&", so the XML text is
  // decoded too.
  const std::string echo =
      "<Error><Code>SignatureDoesNotMatch</Code><Message>key " + std::string(kSecret) + " &amp; more</Message></Error>";
  const Case cases[] = {
      {"missing key", "404 Not Found",
       "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>gone</Message></Error>", &ErrNotFound,
       "s3 get object: not found: HTTP 404 NoSuchKey: gone"},
      {"secret echoed", "403 Forbidden", echo, &ErrAccessDenied,
       "s3 get object: access denied: HTTP 403 SignatureDoesNotMatch: key [secret] & more"},
      {"no body", "503 Service Unavailable", "", nullptr, "s3 get object: HTTP 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new server for each case, since one answers a single request.
    CannedServer server(httpAnswer(c.Status, c.Body));
    auto client = Client::New(localOptions(server.Port()));
    ASSERT_TRUE(client.has_value());
    std::string sunk;
    // Only records what it is given; it must stay empty, because the sink is meant for the body of
    // a successful GET and an error body belongs in the message.
    auto got = client->GetObject("k", std::nullopt, [&](std::string_view chunk) -> base::Result<void> {
      sunk += chunk;
      return {};
    });
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.Message);
    EXPECT_EQ(got.error().Message().find(kSecret), std::string::npos);
    if (c.Sentinel != nullptr) {
      EXPECT_TRUE(base::Is(got.error(), *c.Sentinel));
    }
    EXPECT_TRUE(sunk.empty()) << "an error body reached the sink";
  }
}

TEST(ClientTest, ARequestFromAHandlerLeavesTheServersLoopThreadFree) {
  // Held, so the handler's request stays unfinished for as long as the test needs.
  CannedServer gateway(httpAnswer("200 OK", "the object"), CannedServer::Hold::UntilReleased);
  auto client = Client::New(localOptions(gateway.Port()));
  ASSERT_TRUE(client.has_value());
  // Atomic because the ids are stored on other threads than the one that compares them at the end.
  std::atomic<std::thread::id> handlerThread;
  std::atomic<std::thread::id> sinkThread;
  web::ServerOptions options;
  // With a single loop thread, a handler that blocked it would keep /healthz from being answered;
  // more threads could hide that.
  options.Threads = 1;
  testing::TestServer server(
      [&](web::Response& w, web::Request& r) {
        if (r.Path != "/object") return w.Write("ok");
        handlerThread = std::this_thread::get_id();
        std::string body;
        auto got = client->GetObject("k", std::nullopt, [&](std::string_view chunk) -> base::Result<void> {
          sinkThread = std::this_thread::get_id();
          body += chunk;
          return {};
        });
        // On failure the error's text becomes the body, so the comparison below shows what went
        // wrong.
        w.Write(got ? body : got.error().Message());
      },
      options);
  testing::HttpClient waiting(server.Port());
  ASSERT_TRUE(waiting.Send("GET /object HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Makes sure the handler is already inside GetObject. Without this wait, /healthz might be
  // served before /object was even started and would prove nothing.
  ASSERT_TRUE(gateway.WaitReceived());

  // The gateway holds its answer; the server's one loop thread serves others meanwhile.
  auto health = testing::HttpClient(server.Port()).Do("GET", "/healthz");
  ASSERT_TRUE(health.has_value()) << health.error().Message();
  EXPECT_EQ(health->Body, "ok");

  // Only after the health check, or the loop thread might have been free simply because the
  // request was over. The hold has to stay within the client's 3s RequestTimeout.
  gateway.Release();
  auto answer = waiting.ReadResponse();
  ASSERT_TRUE(answer.has_value()) << answer.error().Message();
  EXPECT_EQ(answer->Body, "the object");
  // curl ran on a pool thread, not on the loop thread that ran the handler.
  EXPECT_NE(sinkThread.load(), handlerThread.load());
}

// S3 may send status 200 before a completion has finished and report a failure in the body, so the
// client must read the body and not trust the status. The canned error is such an answer.
TEST(ClientTest, CompleteMultipartUploadFailsOnAnErrorInsideA200) {
  CannedServer server(httpAnswer(
      "200 OK", "<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code><Message>try again</Message></Error>"));
  auto client = Client::New(localOptions(server.Port()));
  ASSERT_TRUE(client.has_value());
  // The inputs need escaping in three places: a space in the path, "&" in the query value and
  // quotes in the XML.
  auto done = client->CompleteMultipartUpload("dir/x y", "up&1", {{1, "\"e1\""}, {2, "\"e2\""}});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "s3 complete multipart upload: HTTP 200 InternalError: try again");

  // What was sent: the key and query encoded as signed, the parts as XML, the payload hashed.
  const std::string& request = server.Request();
  // The quotes belong to the ETag and are sent as &#34;, with the parts in the order given.
  const std::string body =
      "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&#34;e1&#34;</ETag></Part>"
      "<Part><PartNumber>2</PartNumber><ETag>&#34;e2&#34;</ETag></Part></CompleteMultipartUpload>";
  EXPECT_TRUE(request.starts_with("POST /b/dir/x%20y?uploadId=up%261 HTTP/1.1\r\n")) << request;
  // The signature covers this hash, so it has to be that of the exact bytes sent.
  EXPECT_NE(request.find("x-amz-content-sha256: " + base::Sha256Hex(body) + "\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("Authorization: AWS4-HMAC-SHA256 Credential=AKID/"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + body)) << request;
  EXPECT_EQ(request.find(kSecret), std::string::npos);
}

// The gateway named by TW_S3_ENV: lines S3_ENDPOINT=, S3_REGION=, S3_ACCESS_KEY_ID=,
// S3_SECRET_ACCESS_KEY=, S3_BUCKET=.
class GatewayTest : public ::testing::Test {
 protected:
  // Without settings the test is skipped; with settings that are incomplete or refused it fails.
  // In both cases googletest does not run the test body, so the bodies can use client_ unchecked.
  void SetUp() override {
    const auto gateway = testing::S3GatewaySettings();
    if (!gateway) GTEST_SKIP() << "TW_S3_ENV is not set: no S3 gateway to test against";
    ASSERT_TRUE(gateway->contains("S3_ENDPOINT")) << "no S3_ENDPOINT in the TW_S3_ENV file";
    options_ = testing::S3GatewayOptions(*gateway);
    auto client = Client::New(options_);
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    client_.emplace(std::move(*client));
    // Goes in front of each key, and the multipart test that expects exactly one listed upload
    // needs nothing else under it.
    prefix_ = testing::UniqueS3Prefix("client-test");
  }

  // Uses EXPECT because ASSERT returns without a value and cannot be used in a function returning
  // a string. After a failure the caller gets whatever had arrived, and info is left as it was.
  [[nodiscard]] std::string get(const std::string& key, std::optional<ByteRange> range = std::nullopt,
                                ObjectInfo* info = nullptr) const {
    std::string body;
    auto got = client_->GetObject(key, range, [&](std::string_view chunk) -> base::Result<void> {
      body += chunk;
      return {};
    });
    EXPECT_TRUE(got.has_value()) << got.error().Message();
    if (got && info != nullptr) *info = *got;
    return body;
  }

  // Kept so that a test can build a second client with one field changed.
  Options options_;
  std::optional<Client> client_;
  std::string prefix_;
};

struct Fetched {
  // Stays 0 when curl could not be started or gave no complete headers, so a comparison with an
  // expected status fails.
  int Status = 0;
  std::string Head;
  std::string Body;
};

// The URL fetched with the curl program, as a browser or a download tool would.
Fetched curlFetch(const std::string& url) {
  // The single quotes keep the shell from acting on the "&" between query parameters; the URL
  // itself must not contain one. With -i the status line and headers come before the body.
  const std::string command = "curl -s -i --max-time 20 '" + url + "'";
  // pclose runs on each way out of the function and waits for curl to end; it is not called for a
  // null pipe.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  Fetched f;
  const auto end = out.find("\r\n\r\n");
  // Twelve characters reach the end of the code in "HTTP/1.1 200", where it occupies positions 9
  // to 11. That position assumes a version written with three characters, such as 1.1.
  if (end == std::string::npos || out.size() < 12) return f;
  f.Status = std::stoi(out.substr(9, 3));
  f.Head = out.substr(0, end);
  f.Body = out.substr(end + 4);
  return f;
}

TEST_F(GatewayTest, ObjectsRoundTripUnderAwkwardKeys) {
  ASSERT_TRUE(client_->HeadBucket().has_value());
  // Names that break if the path is encoded differently for signing and sending: reserved
  // characters, a literal "%", multibyte UTF-8, empty and dot segments, a final slash. S3 keys are
  // not file paths, while libcurl by default removes dot segments from a URL.
  const std::string keys[] = {
      "plain.txt",
      "with space/and+plus&amp=eq%pct~tilde.bin",
      "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.tar.gz",
      "a//double/../dots/./x",
      "trailing/",
  };
  for (const auto& name : keys) {
    const std::string key = prefix_ + name;
    SCOPED_TRACE(key);
    // Starts with digits so that a byte's value shows its offset in the range checks.
    const std::string content = "0123456789 content of " + name;
    auto put = client_->PutObject(key, content, {.ContentType = "text/plain"});
    ASSERT_TRUE(put.has_value()) << put.error().Message();
    EXPECT_FALSE(put->ETag.empty());

    auto head = client_->HeadObject(key);
    ASSERT_TRUE(head.has_value()) << head.error().Message();
    EXPECT_EQ(head->ContentLength, content.size());
    EXPECT_EQ(head->ETag, put->ETag);
    EXPECT_EQ(head->ContentType, "text/plain");
    EXPECT_FALSE(head->LastModified.empty());

    EXPECT_EQ(get(key), content);
    ObjectInfo ranged;
    // Both ends are included, so 2 to 5 is four bytes. A partial answer has status 206 and names
    // the total size after the slash.
    EXPECT_EQ(get(key, ByteRange{2, 5}, &ranged), "2345");
    EXPECT_EQ(ranged.Status, 206);
    EXPECT_EQ(ranged.ContentRange, "bytes 2-5/" + std::to_string(content.size()));
    EXPECT_EQ(get(key, ByteRange{10, std::nullopt}), content.substr(10));

    ASSERT_TRUE(client_->DeleteObject(key).has_value());
    auto gone = client_->HeadObject(key);
    ASSERT_FALSE(gone.has_value());
    // An answer to HEAD has no body and so no S3 code; the sentinel has to come from the status
    // alone.
    EXPECT_TRUE(base::Is(gone.error(), ErrNotFound)) << gone.error().Message();
    auto missing = client_->GetObject(key, std::nullopt, [](std::string_view) -> base::Result<void> { return {}; });
    ASSERT_FALSE(missing.has_value());
    // An exact match without text after the code, so it expects a gateway that sends no message
    // with NoSuchKey.
    EXPECT_EQ(missing.error().Message(), "s3 get object: not found: HTTP 404 NoSuchKey") << missing.error().Message();
  }
}

TEST_F(GatewayTest, StreamedPutsAndConcurrentCalls) {
  const std::string content(300000, 'z');
  testing::StringReader reader(content, 7000);
  // The size is announced apart from the reader and must match what the reader delivers.
  auto put = client_->PutObject(prefix_ + "streamed", reader, content.size());
  ASSERT_TRUE(put.has_value()) << put.error().Message();
  EXPECT_EQ(get(prefix_ + "streamed"), content);

  std::vector<std::thread> threads;
  // Four threads share one client for five rounds each; failures are counted here and judged once
  // after the join.
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those locals go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string key = prefix_ + "thread-" + std::to_string(t) + "-" + std::to_string(i);
        const std::string body = key + " body";
        std::string back;
        // && stops at the first step that fails, so a round counts at most once, and its object is
        // deleted only if it was read back correctly.
        const bool ok = client_->PutObject(key, body).has_value() &&
                        client_
                            ->GetObject(key, std::nullopt,
                                        [&](std::string_view c) -> base::Result<void> {
                                          back += c;
                                          return {};
                                        })
                            .has_value() &&
                        back == body && client_->DeleteObject(key).has_value();
        if (!ok) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(client_->DeleteObject(prefix_ + "streamed").has_value());
}

TEST_F(GatewayTest, ConditionalPutRefusesAnExistingKey) {
  const std::string key = prefix_ + "once";
  // Succeeds because the key is new under this test's prefix; the same condition must then refuse
  // the second put.
  ASSERT_TRUE(client_->PutObject(key, "first", {.IfNoneMatch = true}).has_value());
  auto again = client_->PutObject(key, "second", {.IfNoneMatch = true});
  ASSERT_FALSE(again.has_value()) << "the gateway replaced an existing key despite If-None-Match: *";
  EXPECT_TRUE(base::Is(again.error(), ErrPreconditionFailed)) << again.error().Message();
  EXPECT_TRUE(again.error().Message().starts_with("s3 put object: precondition failed: HTTP 412"))
      << again.error().Message();
  // The refusal must also have left the stored bytes alone.
  EXPECT_EQ(get(key), "first");
  EXPECT_TRUE(client_->DeleteObject(key).has_value());
}

TEST_F(GatewayTest, MultipartUploadAssemblesThePartsInOrder) {
  const std::string key = prefix_ + "multi part.bin";
  // 5 << 20 is 5 MiB, the least allowed for a part that is not the last; the third part, 19 bytes,
  // may be shorter.
  std::string parts[3] = {std::string(5 << 20, 'a'), std::string(5 << 20, 'b'), "the short last part"};
  parts[0][12345] = 'x';  // so that a misordered or truncated part shows
  auto id = client_->CreateMultipartUpload(key, "application/octet-stream");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  std::vector<CompletedPart> done;
  base::Sha256 expected;
  for (int i = 0; i < 3; ++i) {
    // Part numbers start at 1, and the ETag returned here must be handed back under the same
    // number on completion.
    auto etag = client_->UploadPart(key, *id, i + 1, parts[i]);
    ASSERT_TRUE(etag.has_value()) << etag.error().Message();
    done.push_back({i + 1, *etag});
    expected.Update(parts[i]);
  }
  auto etag = client_->CompleteMultipartUpload(key, *id, done);
  ASSERT_TRUE(etag.has_value()) << etag.error().Message();
  // The ETag of a multipart object ends in a dash and the number of parts, here followed by its
  // closing quote.
  EXPECT_TRUE(etag->ends_with("-3\"")) << *etag;

  base::Sha256 actual;
  auto got = client_->GetObject(key, std::nullopt, [&](std::string_view chunk) -> base::Result<void> {
    actual.Update(chunk);
    return {};
  });
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Two parts of 5 MiB and the short one: 10485760 + 19 = 10485779 bytes.
  EXPECT_EQ(got->ContentLength, (10u << 20) + parts[2].size());
  EXPECT_EQ(actual.FinishHex(), expected.FinishHex());
  EXPECT_TRUE(client_->DeleteObject(key).has_value());
}

TEST_F(GatewayTest, AbortedUploadLeavesNothing) {
  const std::string key = prefix_ + "aborted";
  auto id = client_->CreateMultipartUpload(key);
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  // 1000 bytes are enough because the size limit does not apply to the last part, and this upload
  // is never completed.
  ASSERT_TRUE(client_->UploadPart(key, *id, 1, std::string(1000, 'q')).has_value());
  auto listed = client_->ListMultipartUploads(prefix_);
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Key, key);
  EXPECT_EQ((*listed)[0].UploadID, *id);

  // Aborting must remove the upload from the listing, and since it was never completed no object
  // may exist under the key either.
  ASSERT_TRUE(client_->AbortMultipartUpload(key, *id).has_value());
  listed = client_->ListMultipartUploads(prefix_);
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  EXPECT_TRUE(listed->empty());
  auto head = client_->HeadObject(key);
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(base::Is(head.error(), ErrNotFound));
}

TEST_F(GatewayTest, PresignedURLsWorkUntilTheyExpireAndOnlyAsSigned) {
  const std::string key = prefix_ + "download me.zip";
  ASSERT_TRUE(client_->PutObject(key, "zip bytes").has_value());

  // Both overrides are part of what is signed, and the space and quotes in the file name must
  // survive the encoding to reappear in the answer's header.
  auto url = client_->PresignGet(
      key, 60s, {.ContentDisposition = "attachment; filename=\"release 1.zip\"", .ContentType = "application/zip"});
  ASSERT_TRUE(url.has_value()) << url.error().Message();
  const Fetched ok = curlFetch(*url);
  EXPECT_EQ(ok.Status, 200) << ok.Head;
  EXPECT_EQ(ok.Body, "zip bytes");
  EXPECT_NE(ok.Head.find("attachment; filename=\"release 1.zip\""), std::string::npos) << ok.Head;
  EXPECT_NE(ok.Head.find("application/zip"), std::string::npos) << ok.Head;

  // The signature ends the URL, so this alters one digit of it. Choosing '1' when the digit is
  // already '0' guarantees a real change.
  std::string tampered = *url;
  char& last = tampered.back();
  last = last == '0' ? '1' : '0';
  EXPECT_EQ(curlFetch(tampered).Status, 403);

  auto shortLived = client_->PresignGet(key, 1s);
  ASSERT_TRUE(shortLived.has_value());
  // Twice the URL's lifetime of 1s, so that it has expired by the gateway's clock, which decides.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(curlFetch(*shortLived).Status, 403);
  EXPECT_TRUE(client_->DeleteObject(key).has_value());
}

TEST_F(GatewayTest, AWrongSecretIsRefusedWithoutShowingIt) {
  Options wrong = options_;
  // Contains the right secret as a substring, so an error that printed the wrong one would be
  // caught by either search below.
  wrong.Secret = "wrong-" + options_.Secret;
  auto client = Client::New(wrong);
  ASSERT_TRUE(client.has_value());
  auto head = client->HeadBucket();
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(base::Is(head.error(), ErrAccessDenied)) << head.error().Message();
  // The HEAD above can only be told by its status; a refused PUT has a body, so here the S3 code
  // is checked as well.
  auto put = client->PutObject(prefix_ + "denied", "x");
  ASSERT_FALSE(put.has_value());
  EXPECT_TRUE(put.error().Message().starts_with("s3 put object: access denied: HTTP 403 SignatureDoesNotMatch"))
      << put.error().Message();
  for (const auto* err : {&head.error(), &put.error()}) {
    EXPECT_EQ(err->Message().find(wrong.Secret), std::string::npos);
    EXPECT_EQ(err->Message().find(options_.Secret), std::string::npos);
  }
}

}  // namespace
}  // namespace tidewell::s3
