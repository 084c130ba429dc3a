/*
 * Keeps metrics in families of one name and kind and writes them out as text. Registering adds a
 * metric to its family under the registry's lock and returns a reference, through which callers
 * then update atomics without that lock. WriteText takes the lock, walks the families in order and
 * reads each value as it goes, so one output can mix values from slightly different moments.
 */
#include "metrics/metrics.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <variant>

namespace tidewell::metrics {
namespace {

constexpr std::array<double, 13> kSecondsBuckets = {.001, .0025, .005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10};

// The special values are spelled by hand because to_chars would write "nan" and "inf", which is
// not how the format spells them. Other values get the shortest text that reads back the same,
// such as 0.25 or 1, which fits the buffer.
void appendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// Integers have their own overloads so that large counts stay exact instead of passing through a
// double. Twenty digits are the most a 64-bit value needs.
void appendNumber(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

void appendNumber(std::string& out, std::int64_t v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// HELP text escapes backslash and newline only.
std::string escapeHelp(std::string_view help) {
  std::string out;
  for (const char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// name{a="x",b="y"} with an extra label (le) when given.
void appendSeriesName(std::string& out, std::string_view name, const Labels& labels, std::string_view extraName = {},
                      std::string_view extraValue = {}) {
  out += name;
  // Without labels the braces are left out too, as in "queue_depth -2".
  if (labels.empty() && extraName.empty()) return;
  out += '{';
  bool first = true;
  const auto add = [&](std::string_view n, std::string_view v) {
    if (!first) out += ',';
    first = false;
    out += n;
    out += "=\"";
    out += EscapeLabelValue(v);
    out += '"';
  };
  for (const Label& l : labels) add(l.Name, l.Value);
  if (!extraName.empty()) add(extraName, extraValue);
  out += '}';
}

}  // namespace

std::span<const double> DefaultSecondsBuckets() { return kSecondsBuckets; }

// Works in one pass, so a backslash it adds is not escaped again: a"b becomes a\"b.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The bounds are copied, so the caller's span need not outlive the call. The extra counter is the
// +Inf bucket.
Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.end()), counts_(new std::atomic<std::uint64_t>[bounds.size() + 1]) {
  if (!std::is_sorted(bounds_.begin(), bounds_.end())) throw std::invalid_argument("histogram bounds must ascend");
  for (std::size_t i = 0; i <= bounds_.size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

// Picks the first bound that is not below the value, or the last bucket when there is none. With
// bounds 0.25 and 1, the value 0.25 goes to bucket 0, 0.5 to bucket 1 and 3 to bucket 2. Bucket
// and sum are updated separately, so a reader may see one without the other.
void Histogram::Observe(double value) noexcept {
  std::size_t i = 0;
  while (i < bounds_.size() && value > bounds_[i]) ++i;
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

std::vector<std::uint64_t> Histogram::BucketCounts() const {
  std::vector<std::uint64_t> out(bounds_.size() + 1);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = counts_[i].load(std::memory_order_relaxed);
  return out;
}

// The deques own the metrics and the series point into them. A deque doesn't move its elements
// when it grows at the end, which keeps both those pointers and the references given to callers
// valid; a vector would not.
struct Registry::Family {
  using Metric = std::variant<Counter*, Gauge*, Histogram*, std::function<double()>>;
  struct Series {
    Labels labels;
    Shown shown;
    Metric metric;
  };

  std::string name;
  std::string help;
  std::string type;
  std::vector<Series> series;
  std::deque<Counter> counters;
  std::deque<Gauge> gauges;
  std::deque<Histogram> histograms;

  // The HELP and TYPE lines come out even when every series below them is hidden.
  void write(std::string& out) const {
    out += "# HELP " + name + " " + escapeHelp(help) + "\n";
    out += "# TYPE " + name + " " + type + "\n";
    for (const Series& s : series) {
      if (const auto* c = std::get_if<Counter*>(&s.metric)) {
        // Read once, so the test for zero and the number written agree.
        const std::uint64_t v = (*c)->Value();
        if (v == 0 && s.shown == Shown::OnceUsed) continue;
        appendSeriesName(out, name, s.labels);
        out += ' ';
        appendNumber(out, v);
        out += '\n';
      } else if (const auto* g = std::get_if<Gauge*>(&s.metric)) {
        appendSeriesName(out, name, s.labels);
        out += ' ';
        appendNumber(out, (*g)->Value());
        out += '\n';
      } else if (const auto* h = std::get_if<Histogram*>(&s.metric)) {
        writeHistogram(out, s, **h);
      } else {
        appendSeriesName(out, name, s.labels);
        out += ' ';
        // Runs while WriteText holds the registry's lock, so the function must not register
        // metrics or call WriteText on the same registry.
        appendNumber(out, std::get<std::function<double()>>(s.metric)());
        out += '\n';
      }
    }
  }

  // _count is the +Inf bucket as read, so the two agree while observations go on.
  void writeHistogram(std::string& out, const Series& s, const Histogram& h) const {
    // All the bucket lines and _count come from this one copy; reading the counters again could
    // make them disagree.
    const std::vector<std::uint64_t> counts = h.BucketCounts();
    std::uint64_t total = 0;
    for (const std::uint64_t c : counts) total += c;
    if (total == 0 && s.shown == Shown::OnceUsed) return;
    const std::string bucket = name + "_bucket";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      // The format wants running totals: counts of 2, 1 and 1 are written as 2, 3 and 4.
      cumulative += counts[i];
      std::string le;
      // The index past the last bound is the +Inf bucket; HUGE_VAL is infinity here and is written
      // as "+Inf".
      appendNumber(le, i < h.Bounds().size() ? h.Bounds()[i] : HUGE_VAL);
      appendSeriesName(out, bucket, s.labels, "le", le);
      out += ' ';
      appendNumber(out, cumulative);
      out += '\n';
    }
    appendSeriesName(out, name + "_sum", s.labels);
    out += ' ';
    appendNumber(out, h.Sum());
    out += '\n';
    appendSeriesName(out, name + "_count", s.labels);
    out += ' ';
    appendNumber(out, cumulative);
    out += '\n';
  }
};

// Defined here, where Family is complete, because destroying the unique_ptrs needs the full type.
Registry::Registry() = default;
Registry::~Registry() = default;

// The caller must hold mu_. An existing family keeps its first help text and ignores the new one;
// a different type throws before anything is changed. The reference survives later registrations,
// since families_ holds pointers.
Registry::Family& Registry::family(std::string_view name, std::string_view help, std::string_view type) {
  for (const std::unique_ptr<Family>& f : families_) {
    if (f->name != name) continue;
    if (f->type != type) throw std::invalid_argument("metric " + std::string(name) + " is a " + f->type);
    return *f;
  }
  Family& f = *families_.emplace_back(std::make_unique<Family>());
  f.name = name;
  f.help = help;
  f.type = type;
  return f;
}

Counter& Registry::NewCounter(std::string_view name, std::string_view help, Labels labels, Shown shown) {
  const std::lock_guard lock(mu_);
  Family& f = family(name, help, "counter");
  Counter& c = f.counters.emplace_back();
  f.series.push_back({std::move(labels), shown, &c});
  return c;
}

Gauge& Registry::NewGauge(std::string_view name, std::string_view help, Labels labels) {
  const std::lock_guard lock(mu_);
  Family& f = family(name, help, "gauge");
  Gauge& g = f.gauges.emplace_back();
  f.series.push_back({std::move(labels), Shown::Always, &g});
  return g;
}

Histogram& Registry::NewHistogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                                  Labels labels, Shown shown) {
  const std::lock_guard lock(mu_);
  Family& f = family(name, help, "histogram");
  // Throws on unsorted bounds before a series is added, so no series points to a histogram that
  // was not built.
  Histogram& h = f.histograms.emplace_back(bounds);
  f.series.push_back({std::move(labels), shown, &h});
  return h;
}

void Registry::NewGaugeFunc(std::string_view name, std::string_view help, Labels labels, std::function<double()> read) {
  const std::lock_guard lock(mu_);
  Family& f = family(name, help, "gauge");
  // Shares the type "gauge" with NewGauge, so one family can hold stored and computed values.
  f.series.push_back({std::move(labels), Shown::Always, std::move(read)});
}

std::string Registry::WriteText() const {
  const std::lock_guard lock(mu_);
  std::string out;
  for (const std::unique_ptr<Family>& f : families_) f->write(out);
  return out;
}

}  // namespace tidewell::metrics
