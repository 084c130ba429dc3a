/*
 * Refuses clients that send faster than their token bucket refills. A request's key selects a
 * bucket in a table, Allow decides, and the request goes on to the next handler or to a reject
 * function that answers 429. No timer runs: refill and the removal of idle buckets both happen
 * inside Allow, from the time passed in. The login and client limits share this path but charge
 * separate tables.
 */
#include "http/middleware/rate_limit.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/text.h"
#include "http/middleware/client_ip.h"
#include "http/render/json_response.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

using std::chrono::seconds;

constexpr auto kCleanupEvery = std::chrono::minutes(5);
// A dropped key starts over with a new bucket, which is no gain to it as long as 15 minutes of
// refill cover the burst: 10 per minute gives 150 tokens.
constexpr auto kIdleLimit = std::chrono::minutes(15);

double secondsBetween(base::Time from, base::Time to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

// Dividing by 60.0 keeps the fraction; integer division would turn 10 per minute into a rate of 0.
rateLimitStore::rateLimitStore(std::int64_t perMinute, std::int64_t burstSize)
    : ratePerSec(static_cast<double>(perMinute) / 60.0), burst(static_cast<double>(burstSize)) {}

std::shared_ptr<rateLimitStore> newRateLimitStore(std::int64_t perMinute, std::int64_t burst) {
  return std::make_shared<rateLimitStore>(perMinute, burst);
}

// The refusal counters stay null here. Set them before wrapping handlers, since the wrappers copy
// the pointers.
RateLimits newRateLimits(const config::Config& cfg, std::shared_ptr<const base::Clock> clock) {
  return RateLimits{.loginRateLimiter = newRateLimitStore(cfg.LoginRateLimitPerMinute, cfg.LoginRateLimitBurst),
                    .clientRateLimiter = newRateLimitStore(cfg.ClientRateLimitPerMinute, cfg.ClientRateLimitBurst),
                    .clock = std::move(clock)};
}

rateLimitDecision rateLimitStore::Allow(std::string_view key, base::Time now) {
  const std::lock_guard lock(mu);
  std::string_view trimmed = base::TrimSpace(key);
  if (trimmed.empty()) trimmed = "global";

  auto [it, created] = entries.try_emplace(std::string(trimmed));
  rateLimitEntry& bucket = it->second;
  if (created) {
    // The first request is paid at once: a burst of 5 leaves 4. Setting lastSeen before cleanup
    // also keeps this bucket out of the sweep.
    bucket = {.tokens = burst - 1, .lastSeen = now};
    cleanup(now);
    return {.allowed = true};
  }

  // An empty bucket at 10 per minute holds 0.5 after 3 seconds and 1 after 6; burst caps what a
  // long pause can save up.
  bucket.tokens = std::min(burst, bucket.tokens + ratePerSec * secondsBetween(bucket.lastSeen, now));
  // Moves on for refused requests too, because the time up to now has already been credited and
  // would otherwise count twice.
  bucket.lastSeen = now;
  if (bucket.tokens >= 1) {
    bucket.tokens -= 1;
    cleanup(now);
    return {.allowed = true};
  }
  // Refused requests are not charged, so a client that waits the advertised delay gets through.
  const double tokens = bucket.tokens;
  cleanup(now);
  return {.allowed = false, .delay = retryAfter(tokens, ratePerSec)};
}

std::size_t rateLimitStore::size() const {
  const std::lock_guard lock(mu);
  return entries.size();
}

void rateLimitStore::cleanup(base::Time now) {
  // lastCleanup is empty at first, so the first call sweeps. The sweep walks the whole table under
  // the lock, hence the interval.
  if (lastCleanup && now - *lastCleanup < kCleanupEvery) return;
  std::erase_if(entries, [&](const auto& entry) { return now - entry.second.lastSeen > kIdleLimit; });
  lastCleanup = now;
}

// Half a token at 10 per minute needs 0.5 / (10 / 60) = 3 seconds. The rate is checked first to
// avoid dividing by zero, and rounding up keeps the delay from ending just short of a full token.
base::Duration retryAfter(double tokens, double ratePerSec) {
  if (ratePerSec <= 0) return seconds(60);
  const double wait = std::max((1 - std::max(tokens, 0.0)) / ratePerSec, 1.0);
  return base::Duration(static_cast<base::Duration::rep>(std::ceil(wait * 1e9)));
}

std::string retryAfterHeader(base::Duration delay) {
  const auto whole = std::chrono::ceil<seconds>(delay).count();
  return std::to_string(whole > 0 ? whole : 1);
}

web::Middleware RateLimits::rateLimit(std::shared_ptr<rateLimitStore> table, rateLimitKeyFunc key,
                                      rateLimitRejectFunc reject) const {
  // An empty key function has this fallback, but reject has none and must be callable.
  if (!key) key = clientIP;
  return [table = std::move(table), source = clock, key = std::move(key),
          reject = std::move(reject)](web::Handler next) -> web::Handler {
    return [table, source, key, reject, next = std::move(next)](web::Response& w, web::Request& r) {
      // The key is computed before Allow takes its lock, so a slow key function does not hold up
      // other requests.
      const rateLimitDecision decision = table->Allow(key(r), source->Now());
      if (decision.allowed) {
        next(w, r);
      } else {
        reject(w, r, decision.delay);
      }
    };
  };
}

web::Handler RateLimits::loginRateLimit(web::Handler next) const {
  return rateLimit(loginRateLimiter, clientIP,
                   [refusals = loginRefusals](web::Response& w, web::Request&, base::Duration delay) {
                     if (refusals != nullptr) refusals->Add();
                     w.Header().Set("Retry-After", retryAfterHeader(delay));
                     web::TextError(w, 429, "too many login attempts");
                   })(std::move(next));
}

web::Handler RateLimits::clientAPIRateLimit(web::Handler next) const {
  return rateLimit(clientRateLimiter, clientIP,
                   [refusals = clientAPIRefusals](web::Response& w, web::Request&, base::Duration delay) {
                     if (refusals != nullptr) refusals->Add();
                     w.Header().Set("Retry-After", retryAfterHeader(delay));
                     writeJSONError(w, 429, "rate limit exceeded");
                   })(std::move(next));
}

}  // namespace tidewell::http
