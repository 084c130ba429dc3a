/*
 * Turns finished requests into counter and histogram updates. Series are built up front: the
 * constructor makes the "unmatched" set and AddRoutes one set per numbered route, both through
 * newRoute. ObserveRequest then only indexes by route number and method slot, so it needs no lock
 * of its own. The three middlewares call the next handler first and measure afterwards, since
 * route number, status, body pieces and parsed form are read from what the handlers left behind.
 */
#include "http/middleware/metrics.h"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "http/upload_signing.h"
#include "web/multipart.h"

namespace tidewell::http {
namespace {

constexpr std::array<std::string_view, 9> kMethods = {"GET",    "HEAD",    "POST",    "PUT",  "PATCH",
                                                      "DELETE", "CONNECT", "OPTIONS", "TRACE"};
constexpr std::array<std::string_view, 5> kClasses = {"1xx", "2xx", "3xx", "4xx", "5xx"};
constexpr std::string_view kRequests = "tidewell_http_requests_total";
constexpr std::string_view kDurations = "tidewell_http_request_duration_seconds";
constexpr std::string_view kRefusals = "tidewell_rate_limit_refusals_total";
constexpr std::string_view kRefusalsHelp = "Requests refused by a rate limit.";

// Returns the index into a routeSeries. The match is exact and case-sensitive, so "GET" gives 0,
// while "get" or "PROPFIND" gives 9, the slot methodName calls "other". This bounds the label
// values however many method names clients send.
std::size_t methodSlot(std::string_view method) {
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == method) return i;
  }
  return kMethods.size();
}

std::string_view methodName(std::size_t slot) { return slot < kMethods.size() ? kMethods[slot] : "other"; }

}  // namespace

HTTPMetrics::HTTPMetrics(std::shared_ptr<metrics::Registry> registry)
    : registry_(std::move(registry)),
      uploadBytes_(registry_->NewCounter("tidewell_upload_bytes_total", "Artifact bytes received in uploads.")),
      downloadBytes_(registry_->NewCounter("tidewell_download_bytes_total", "Artifact bytes sent to clients.")),
      loginRefusals_(registry_->NewCounter(kRefusals, kRefusalsHelp, {{"limiter", "login"}})),
      clientAPIRefusals_(registry_->NewCounter(kRefusals, kRefusalsHelp, {{"limiter", "client_api"}})) {
  // Runs in the body because newRoute needs registry_ and series_ constructed. The empty method
  // fills all ten slots, which is what lets ObserveRequest fall back here without a null check.
  unmatched_ = newRoute("unmatched", "");
}

HTTPMetrics::routeSeries HTTPMetrics::newRoute(const std::string& pattern, const std::string& method) {
  routeSeries route{};
  for (std::size_t slot = 0; slot < kMethodSlots; ++slot) {
    const std::string name(methodName(slot));
    // An empty method means the route takes every method. Slots skipped here stay null, and their
    // requests count as unmatched.
    if (!method.empty() && method != name) continue;
    // The deque keeps this reference and the pointers stored in route valid while later routes
    // append; a vector would move its elements on growth.
    methodSeries& s = series_.emplace_back();
    for (std::size_t c = 0; c < kClasses.size(); ++c) {
      s.byClass[c] = &registry_->NewCounter(
          kRequests, "HTTP requests answered, by route pattern, method and status class.",
          {{"route", pattern}, {"method", name}, {"status", std::string(kClasses[c])}}, metrics::Shown::OnceUsed);
    }
    s.duration = &registry_->NewHistogram(
        kDurations, "Time from the request header to the handler's return, in seconds.",
        metrics::DefaultSecondsBuckets(), {{"route", pattern}, {"method", name}}, metrics::Shown::OnceUsed);
    route[slot] = &s;
  }
  return route;
}

void HTTPMetrics::AddRoutes(const std::vector<web::NumberedRoute>& routes) {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  for (const web::NumberedRoute& route : routes) {
    if (route.ID == 0) continue;
    if (first == 0 || route.ID < first) first = route.ID;
    last = std::max(last, route.ID);
  }
  if (first == 0) return;
  firstID_ = first;
  // Route numbers 5 and 7 give three entries: 0 and 2 are filled below, and 1 stays all null, so a
  // request numbered 6 counts as unmatched.
  byID_.assign(last - first + 1, routeSeries{});
  for (const web::NumberedRoute& route : routes) {
    if (route.ID != 0) byID_[route.ID - first] = newRoute(route.Registered.Pattern, route.Registered.Method);
  }
}

void HTTPMetrics::ObserveRequest(const web::Request& r, int status, double seconds) const {
  const std::size_t slot = methodSlot(r.Method);
  const methodSeries* s = nullptr;
  // Before AddRoutes byID_ is empty, so the size test sends everything to unmatched; afterwards
  // firstID_ is at least 1, so number 0 fails the first test.
  if (r.RouteID >= firstID_ && r.RouteID - firstID_ < byID_.size()) s = byID_[r.RouteID - firstID_][slot];
  if (s == nullptr) s = unmatched_[slot];
  if (status == 0) status = 200;
  // 404 / 100 - 1 is 3, the "4xx" counter. A status outside 100 to 599 adds to no class, but its
  // duration is still observed.
  const int klass = status / 100 - 1;
  if (klass >= 0 && klass < static_cast<int>(kStatusClasses)) s->byClass[static_cast<std::size_t>(klass)]->Add();
  s->duration->Observe(seconds);
}

web::Middleware requestMetrics(std::shared_ptr<const HTTPMetrics> metrics) {
  return [metrics = std::move(metrics)](web::Handler next) -> web::Handler {
    if (!metrics) return next;
    return [metrics, next = std::move(next)](web::Response& w, web::Request& r) {
      const auto start = std::chrono::steady_clock::now();
      next(w, r);
      metrics->ObserveRequest(r, w.Status(),
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
  };
}

web::Middleware countDownloadBytes(std::shared_ptr<const HTTPMetrics> metrics) {
  return [metrics = std::move(metrics)](web::Handler next) -> web::Handler {
    if (!metrics) return next;
    return [metrics, next = std::move(next)](web::Response& w, web::Request& r) {
      next(w, r);
      // The file or stream knows what of it reached the client when the answer
      // ends, a client that went away included; the ranges of one answer share it.
      const web::SendTally* counted = nullptr;
      for (const web::Response::Piece& piece : w.Body()) {
        const std::optional<web::PieceSource> source = web::SourceOf(piece);
        // Compares with the previous tally only, which is enough when the ranges of one answer
        // follow each other; registering twice would count the bytes twice.
        if (!source || source->Tally == counted) continue;
        counted = source->Tally;
        // The callback holds its own shared_ptr, so the counter outlives the handler until the
        // answer ends.
        source->Tally->OnClose(
            [metrics](std::int64_t sent) { metrics->DownloadBytes().Add(static_cast<std::uint64_t>(sent)); });
      }
    };
  };
}

web::Middleware countUploadBytes(std::shared_ptr<const HTTPMetrics> metrics) {
  return [metrics = std::move(metrics)](web::Handler next) -> web::Handler {
    if (!metrics) return next;
    return [metrics, next = std::move(next)](web::Response& w, web::Request& r) {
      next(w, r);
      const web::MultipartForm* form = r.Multipart();
      const web::MultipartFile* part = form != nullptr ? form->File(kArtifactField) : nullptr;
      if (part != nullptr && part->Size > 0) metrics->UploadBytes().Add(static_cast<std::uint64_t>(part->Size));
    };
  };
}

}  // namespace tidewell::http
