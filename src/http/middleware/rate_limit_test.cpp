/*
 * Checks the delay arithmetic, the bucket table and the two middlewares without waiting for real
 * time. The table tests pass times to Allow directly; the middleware tests share a fixed clock
 * that moves when a test advances it, so refill is exact and requests sent between advances happen
 * at one instant. The fixture builds both limited routes from one RateLimits and counts the
 * requests that get through to their handler.
 */
#include "http/middleware/rate_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;

// One fixed starting point for the table tests and the fixture's clock; what the results depend on
// is the time elapsed since it.
const base::Time kStart = base::Time(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1).time_since_epoch());

TEST(RetryAfter, TimeUntilOneTokenIsBack) {
  struct Case {
    double tokens;
    double ratePerSec;
    base::Duration want;
  };
  // The comparison is exact to the nanosecond. Ten per minute is one token every 6 seconds, so
  // half a token takes 3. The last two rows have no refill to wait for and get the fixed 60
  // seconds.
  const Case cases[] = {
      {0, 10.0 / 60, 6s},
      {0.5, 10.0 / 60, 3s},
      {0, 2, 1s},                 // half a second, raised to the minimum
      {-3, 1, 1s},                // a negative balance counts as empty
      {0, 0.3, 3'333'333'334ns},  // rounded up to a whole nanosecond
      {0.5, 0, 60s},
      {0.5, -1, 60s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tokens) + " at " + ::testing::PrintToString(c.ratePerSec));
    EXPECT_EQ(retryAfter(c.tokens, c.ratePerSec), c.want);
  }
}

// Rounding down would invite a client back too early: 1200 ms has to become 2. Zero and negative
// delays are raised to 1.
TEST(RetryAfterHeader, WholeSecondsRoundedUpAndAtLeastOne) {
  const std::pair<base::Duration, const char*> cases[] = {
      {6s, "6"}, {1s, "1"}, {1200ms, "2"}, {3'333'333'334ns, "4"}, {500ms, "1"}, {0s, "1"}, {-5s, "1"},
  };
  for (const auto& [delay, want] : cases) {
    SCOPED_TRACE(delay.count());
    EXPECT_EQ(retryAfterHeader(delay), want);
  }
}

TEST(RateLimitStore, EmptyKeysShareTheGlobalBucket) {
  // Two tokens per bucket and no time passing between calls. The empty and the blank key spend
  // both tokens of "global", so the third call, which names it outright, is refused; the three
  // spellings of the address do the same to a second bucket.
  rateLimitStore table(60, 2);
  EXPECT_TRUE(table.Allow("", kStart).allowed);
  EXPECT_TRUE(table.Allow(" \t", kStart).allowed);
  EXPECT_FALSE(table.Allow("global", kStart).allowed);
  EXPECT_TRUE(table.Allow(" 192.0.2.1 ", kStart).allowed);
  EXPECT_TRUE(table.Allow("192.0.2.1", kStart).allowed);
  EXPECT_FALSE(table.Allow("192.0.2.1\n", kStart).allowed);  // keys are trimmed
  EXPECT_EQ(table.size(), 2u);
}

TEST(RateLimitStore, SweepsIdleBucketsAtMostEveryFiveMinutes) {
  rateLimitStore table(10, 5);
  struct Step {
    const char* key;
    std::chrono::minutes at;
    std::size_t bucketsAfter;
  };
  const Step steps[] = {
      {"a", 0min, 1},   // the first call sweeps
      {"b", 12min, 2},  // sweeps; a has been idle only 12 minutes
      {"c", 16min, 3},  // a is stale, but the last sweep was 4 minutes ago
      {"d", 17min, 3},  // sweeps: a goes; b, c and d stay
      {"a", 17min, 4},  // a starts again with a new bucket
  };
  // The steps build on one table, so their order matters. Each key is new, or new again after its
  // removal, when it is used, which is why every call is allowed. The size is read after the
  // sweep: at 17 minutes d makes four buckets and the removal of a brings them back to three.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    EXPECT_TRUE(table.Allow(s.key, kStart + s.at).allowed);
    EXPECT_EQ(table.size(), s.bucketsAfter);
  }
}

TEST(RateLimitStore, BucketIdleExactlyFifteenMinutesIsKept) {
  rateLimitStore table(10, 5);
  ASSERT_TRUE(table.Allow("a", kStart).allowed);
  // This call sweeps, as 15 minutes have passed since the first one, and a survives because the
  // idle limit must be exceeded, not just reached.
  ASSERT_TRUE(table.Allow("b", kStart + 15min).allowed);
  EXPECT_EQ(table.size(), 2u);
  // One second past the next possible sweep. By then a has been idle for over 20 minutes.
  ASSERT_TRUE(table.Allow("c", kStart + 20min + 1s).allowed);
  EXPECT_EQ(table.size(), 2u);  // a is gone, b (idle 5 minutes) stays
}

// The two middlewares over tables whose clock the test moves.
class RateLimitMiddlewareTest : public ::testing::Test {
 protected:
  // Both routes are built from limits_, which is declared before them and so already exists; its
  // own clock_ comes earlier still. Reordering the members would break this.
  RateLimitMiddlewareTest()
      : login_(limits_.loginRateLimit(counting())), client_(limits_.clientAPIRateLimit(counting())) {}

  // Login refills one token every 6 seconds up to 5, the client API two per second up to 60. The
  // expected counts and Retry-After values below follow from these numbers.
  static config::Config defaults() {
    config::Config cfg;
    // The defaults of the settings.
    cfg.LoginRateLimitPerMinute = 10;
    cfg.LoginRateLimitBurst = 5;
    cfg.ClientRateLimitPerMinute = 120;
    cfg.ClientRateLimitBurst = 60;
    return cfg;
  }

  // Both routes add to the same passed_, so a test can tell that a refused request did not reach
  // the handler. The handler refers to the fixture and must not outlive it.
  web::Handler counting() {
    return [this](web::Response& w, web::Request&) {
      ++passed_;
      w.Write("ok");
    };
  }

  // The address is set exactly as given, so callers can pass host and port, a bare address or
  // nothing.
  static web::Response send(const web::Handler& route, std::string_view remote) {
    web::Request r = testing::MakeRequest("POST", "/login");
    r.RemoteAddr = std::string(remote);
    web::Response w;
    route(w, r);
    return w;
  }

  // Sends n requests from remote and expects all of them to pass.
  void passes(const web::Handler& route, std::string_view remote, int n) {
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // statement.
    for (int i = 0; i < n; ++i) {
      const web::Response w = send(route, remote);
      ASSERT_EQ(w.Status(), 200) << "request " << i + 1 << " from " << remote;
    }
  }

  // Shared with limits_, so advancing it here changes what the limiters take as now.
  std::shared_ptr<base::FixedClock> clock_ = std::make_shared<base::FixedClock>(kStart);
  const RateLimits limits_ = newRateLimits(defaults(), clock_);
  web::Handler login_;
  web::Handler client_;
  int passed_ = 0;
};

TEST_F(RateLimitMiddlewareTest, LoginAllowsTheBurstThenRefusesAsPlainText) {
  passes(login_, "192.0.2.1:4000", 5);
  // The port differs from the earlier requests, yet the bucket is the same because the key is the
  // host. It is empty, and a token takes 6 seconds.
  const web::Response w = send(login_, "192.0.2.1:4001");
  EXPECT_EQ(w.Status(), 429);
  EXPECT_EQ(BodyOf(w), "too many login attempts\n");
  EXPECT_EQ(w.Header().Get("Retry-After"), "6");
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(passed_, 5);
}

// The client address is a bracketed IPv6 one with a port. After 60 requests the next token is half
// a second away, which the minimum raises to a Retry-After of 1.
TEST_F(RateLimitMiddlewareTest, ClientAPIAllowsTheBurstThenRefusesAsJSON) {
  passes(client_, "[2001:db8::7]:5000", 60);
  const web::Response w = send(client_, "[2001:db8::7]:5001");
  EXPECT_EQ(w.Status(), 429);
  EXPECT_EQ(BodyOf(w), "{\"error\":\"rate limit exceeded\"}\n");
  EXPECT_EQ(w.Header().Get("Retry-After"), "1");
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(passed_, 60);
}

TEST_F(RateLimitMiddlewareTest, RefusedRequestsAreNotCharged) {
  passes(login_, "192.0.2.1:4000", 5);
  EXPECT_EQ(send(login_, "192.0.2.1:4000").Header().Get("Retry-After"), "6");
  clock_->Advance(3s);
  // Three seconds have restored half a token, so 3 more are needed. Had the refusal before been
  // charged, the wait would be longer.
  EXPECT_EQ(send(login_, "192.0.2.1:4000").Header().Get("Retry-After"), "3");
  clock_->Advance(3s);
  // Six seconds after the burst exactly one token is back: one request passes and the next is
  // refused.
  passes(login_, "192.0.2.1:4000", 1);
  EXPECT_EQ(send(login_, "192.0.2.1:4000").Status(), 429);
}

TEST_F(RateLimitMiddlewareTest, BucketsArePerAddressAndPerTable) {
  passes(login_, "192.0.2.1:4000", 5);
  EXPECT_EQ(send(login_, "192.0.2.1:4000").Status(), 429);
  passes(login_, "192.0.2.2:4000", 5);  // another address
  passes(login_, "198.51.100.9", 5);    // a bare address, as the real-address middleware leaves it
  EXPECT_EQ(send(login_, "198.51.100.9").Status(), 429);
  // This address has used up its login bucket, but its full client burst is still there.
  passes(client_, "192.0.2.1:4000", 60);  // the other table
}

// A missing address and a lone port both yield an empty key, which the table stores as "global".
// Together they use the burst of 5, and the size confirms a single bucket.
TEST_F(RateLimitMiddlewareTest, RequestsWithoutAnAddressShareOneBucket) {
  passes(login_, "", 3);
  passes(login_, ":4000", 2);  // splits to an empty host
  EXPECT_EQ(send(login_, "").Status(), 429);
  EXPECT_EQ(limits_.loginRateLimiter->size(), 1u);
}

TEST_F(RateLimitMiddlewareTest, CustomKeyFunction) {
  // A burst of 1 makes the second request on a path fail while the clock stands still. send uses
  // the same path throughout, so two different addresses meet in one bucket, which the default key
  // would have kept apart.
  const web::Handler perPath = limits_.rateLimit(
      newRateLimitStore(60, 1), [](const web::Request& r) { return r.Path; },
      [](web::Response& w, web::Request&, base::Duration) { w.WriteHeader(429); })(counting());
  EXPECT_EQ(send(perPath, "192.0.2.1:1").Status(), 200);
  EXPECT_EQ(send(perPath, "192.0.2.2:1").Status(), 429);  // same path, other address
}

}  // namespace
}  // namespace tidewell::http
