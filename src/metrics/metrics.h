// Process metrics in the Prometheus text exposition format (version 0.0.4):
// counters, gauges and histograms whose series are created up front, so that
// updating one on a hot path is a few relaxed atomic operations and never
// allocates or locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::metrics {

// The Content-Type of WriteText's output.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

struct Label {
  std::string Name;
  std::string Value;
};
using Labels = std::vector<Label>;

// A series shown only once it has been used: families with large fixed label
// sets (one per route and method) would otherwise expose thousands of zeros.
enum class Shown { Always, OnceUsed };

class Counter {
 public:
  void Add(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

class Gauge {
 public:
  void Set(std::int64_t v) noexcept { value_.store(v, std::memory_order_relaxed); }
  void Add(std::int64_t n) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  [[nodiscard]] std::int64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// Counts observations into buckets with fixed upper bounds (ascending; +Inf is
// implied) and keeps their sum.
class Histogram {
 public:
  explicit Histogram(std::span<const double> bounds);

  void Observe(double value) noexcept;

  [[nodiscard]] std::span<const double> Bounds() const { return bounds_; }
  // Observations per bucket, not cumulative; the last is the +Inf bucket.
  [[nodiscard]] std::vector<std::uint64_t> BucketCounts() const;
  [[nodiscard]] double Sum() const noexcept { return sum_.load(std::memory_order_relaxed); }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // bounds_.size() + 1
  std::atomic<double> sum_{0};
};

// Latency buckets in seconds, from a millisecond to ten seconds.
[[nodiscard]] std::span<const double> DefaultSecondsBuckets();

// The metric families of a process. Registering takes a lock and is meant for
// start-up; the metric it returns lives as long as the registry, at a fixed
// address. Series of one family keep their registration order, families theirs.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The series of the family name with these labels. A family is created by
  // its first series, with help; all its series must be of the same kind
  // (std::invalid_argument otherwise).
  Counter& NewCounter(std::string_view name, std::string_view help, Labels labels = {}, Shown shown = Shown::Always);
  Gauge& NewGauge(std::string_view name, std::string_view help, Labels labels = {});
  Histogram& NewHistogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                          Labels labels = {}, Shown shown = Shown::Always);
  // A gauge whose value read is called at every scrape (from the scraping thread).
  void NewGaugeFunc(std::string_view name, std::string_view help, Labels labels, std::function<double()> read);

  // Every family with its HELP and TYPE lines, in the text exposition format.
  [[nodiscard]] std::string WriteText() const;

 private:
  struct Family;
  Family& family(std::string_view name, std::string_view help, std::string_view type);

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Family>> families_;
};

// Label value as written between the quotes: backslash, double quote and
// newline escaped.
[[nodiscard]] std::string EscapeLabelValue(std::string_view value);

}  // namespace tidewell::metrics
