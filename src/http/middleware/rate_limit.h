// In-memory token buckets per client key, and the two middlewares that use
// them (sign-in posts and key-protected client API requests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.h"
#include "config/config.h"
#include "metrics/metrics.h"
#include "web/handler.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// One client's bucket.
struct rateLimitEntry {
  double tokens = 0;  // may be fractional
  base::Time lastSeen;
};

// What Allow decided; delay is meaningful only when not allowed.
struct rateLimitDecision {
  bool allowed = false;
  base::Duration delay{};
};

// A table of token buckets: each holds up to `burst` tokens, refills at
// perMinute / 60 tokens per second and pays one token per allowed request.
// Safe to share between threads: one lock is held for the whole of Allow.
class rateLimitStore {
 public:
  rateLimitStore(std::int64_t perMinute, std::int64_t burst);
  rateLimitStore(const rateLimitStore&) = delete;
  rateLimitStore& operator=(const rateLimitStore&) = delete;

  // Charges the bucket of key (trimmed; empty means "global") at time now. A
  // new key is always allowed. A denied request costs nothing; its delay is
  // the time until one token is back (at least one second). Sweeps idle
  // buckets on the way (see cleanup).
  [[nodiscard]] rateLimitDecision Allow(std::string_view key, base::Time now);

  // How many buckets the table holds.
  [[nodiscard]] std::size_t size() const;

 private:
  // With mu held: at most once per 5 minutes, drops buckets idle for more than 15 minutes.
  void cleanup(base::Time now);

  mutable std::mutex mu;
  double ratePerSec;
  double burst;
  std::optional<base::Time> lastCleanup;
  std::unordered_map<std::string, rateLimitEntry> entries;
};

// A table built from a per-minute rate and a burst capacity.
[[nodiscard]] std::shared_ptr<rateLimitStore> newRateLimitStore(std::int64_t perMinute, std::int64_t burst);

// Time until a bucket holding tokens has one token at ratePerSec: at least one
// second, rounded up to a whole nanosecond; 60 seconds when the rate is not positive.
[[nodiscard]] base::Duration retryAfter(double tokens, double ratePerSec);

// The Retry-After value of delay: whole seconds rounded up, at least 1.
[[nodiscard]] std::string retryAfterHeader(base::Duration delay);

// The bucket key of a request (the middlewares use clientIP).
using rateLimitKeyFunc = std::function<std::string(const web::Request&)>;
// Answers a request that was refused, given the delay until it may retry.
using rateLimitRejectFunc = std::function<void(web::Response&, web::Request&, base::Duration)>;

// The two rate limits of the route table and the tables they charge.
struct RateLimits {
  // The tables are shared mutable state behind their own locks.
  std::shared_ptr<rateLimitStore> loginRateLimiter;
  std::shared_ptr<rateLimitStore> clientRateLimiter;
  // What the limiters take as now.
  std::shared_ptr<const base::Clock> clock;
  // Where refusals are counted; null: nowhere.
  metrics::Counter* loginRefusals = nullptr;
  metrics::Counter* clientAPIRefusals = nullptr;

  // Middleware charging table per request under key (clientIP when empty):
  // an allowed request goes on to the next handler, a refused one is answered
  // by reject with the delay until it may retry.
  [[nodiscard]] web::Middleware rateLimit(std::shared_ptr<rateLimitStore> table, rateLimitKeyFunc key,
                                          rateLimitRejectFunc reject) const;
  // The sign-in post's limit per client address: 429 "too many login attempts"
  // as plain text with Retry-After.
  [[nodiscard]] web::Handler loginRateLimit(web::Handler next) const;
  // The key-protected API's limit per client address: 429 with the JSON
  // {"error":"rate limit exceeded"} and Retry-After.
  [[nodiscard]] web::Handler clientAPIRateLimit(web::Handler next) const;
};

// The tables of the settings' login and client rates and bursts, read against clock.
[[nodiscard]] RateLimits newRateLimits(
    const config::Config& cfg, std::shared_ptr<const base::Clock> clock = std::make_shared<base::SystemClock>());

}  // namespace tidewell::http
