// The HTTP series of the monitoring endpoint: requests by route pattern,
// method and status class with their durations, artifact bytes received and
// sent, and rate-limit refusals. Every series exists before serving starts, so
// a request only updates atomics.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "metrics/metrics.h"
#include "web/handler.h"
#include "web/router.h"

namespace tidewell::http {

class HTTPMetrics {
 public:
  // Registers the families in registry, which must outlive this object
  // (shared, since answers still being sent may count bytes).
  explicit HTTPMetrics(std::shared_ptr<metrics::Registry> registry);
  HTTPMetrics(const HTTPMetrics&) = delete;
  HTTPMetrics& operator=(const HTTPMetrics&) = delete;

  // Creates the series of every route of the table. Call once the table is
  // complete and before it serves; requests of routes added later count as
  // route="unmatched".
  void AddRoutes(const std::vector<web::NumberedRoute>& routes);

  // Counts a request under its route's pattern and the method (route
  // "unmatched" when no route answered, method "other" outside the nine
  // standard ones) with the class of its status; a request that wrote nothing
  // is sent as 200.
  void ObserveRequest(const web::Request& r, int status, double seconds) const;

  [[nodiscard]] metrics::Counter& UploadBytes() const { return uploadBytes_; }
  [[nodiscard]] metrics::Counter& DownloadBytes() const { return downloadBytes_; }
  [[nodiscard]] metrics::Counter& LoginRefusals() const { return loginRefusals_; }
  [[nodiscard]] metrics::Counter& ClientAPIRefusals() const { return clientAPIRefusals_; }

 private:
  static constexpr std::size_t kMethodSlots = 10;  // the nine standard methods and "other"
  static constexpr std::size_t kStatusClasses = 5;

  struct methodSeries {
    std::array<metrics::Counter*, kStatusClasses> byClass{};
    metrics::Histogram* duration = nullptr;
  };
  // Null where the route does not take the method.
  using routeSeries = std::array<methodSeries*, kMethodSlots>;

  [[nodiscard]] routeSeries newRoute(const std::string& pattern, const std::string& method);

  std::shared_ptr<metrics::Registry> registry_;
  metrics::Counter& uploadBytes_;
  metrics::Counter& downloadBytes_;
  metrics::Counter& loginRefusals_;
  metrics::Counter& clientAPIRefusals_;
  std::deque<methodSeries> series_;
  routeSeries unmatched_{};
  std::uint32_t firstID_ = 0;
  std::vector<routeSeries> byID_;  // the route numbered firstID_ + i at i
};

// Global middleware timing and counting every request into metrics; without
// metrics it adds nothing.
[[nodiscard]] web::Middleware requestMetrics(std::shared_ptr<const HTTPMetrics> metrics);

// Route middleware of a download: the artifact bytes that reach the client.
[[nodiscard]] web::Middleware countDownloadBytes(std::shared_ptr<const HTTPMetrics> metrics);

// Route middleware of an upload: the size of the artifact part received,
// whatever became of the upload.
[[nodiscard]] web::Middleware countUploadBytes(std::shared_ptr<const HTTPMetrics> metrics);

}  // namespace tidewell::http
