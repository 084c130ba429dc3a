/*
 * Checks the text the registry writes, character for character where the format matters, and the
 * rules around it: escaping, cumulative buckets, hidden series, refused registrations and updates
 * from several threads. Each test that needs a registry builds its own, so names and counts don't
 * carry over.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tidewell::metrics {
namespace {

// The fifth case puts all three escaped characters side by side, which would show an escape being
// escaped again. A tab has no escape and passes through.
TEST(MetricsTest, EscapesLabelValues) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"plain", "plain"},
      {R"(back\slash)", R"(back\\slash)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)"},
      {"\\\"\n", R"(\\\"\n)"},
      {"tab\tstays", "tab\tstays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeLabelValue(c.in), c.want);
  }
}

TEST(MetricsTest, WritesFamiliesWithHelpTypeAndEscapedLabels) {
  Registry registry;
  registry.NewCounter("jobs_total", "Jobs done.\nBy kind \\ queue.", {{"kind", "a\"b"}}).Add(3);
  // Joins the existing family, so its help text must not appear; its zero is written because
  // series are shown by default.
  registry.NewCounter("jobs_total", "ignored", {{"kind", "c\\d\ne"}});
  registry.NewGauge("queue_depth", "Jobs waiting.").Set(-2);
  registry.NewGaugeFunc("temperature", "Read at scrape.", {{"room", "lab"}}, [] { return 21.5; });

  EXPECT_EQ(registry.WriteText(),
            "# HELP jobs_total Jobs done.\\nBy kind \\\\ queue.\n"
            "# TYPE jobs_total counter\n"
            "jobs_total{kind=\"a\\\"b\"} 3\n"
            "jobs_total{kind=\"c\\\\d\\ne\"} 0\n"
            "# HELP queue_depth Jobs waiting.\n"
            "# TYPE queue_depth gauge\n"
            "queue_depth -2\n"
            "# HELP temperature Read at scrape.\n"
            "# TYPE temperature gauge\n"
            "temperature{room=\"lab\"} 21.5\n");
}

TEST(MetricsTest, HistogramBucketsAreCumulativeAndCountMatchesInf) {
  Registry registry;
  const std::array<double, 2> bounds = {0.25, 1};
  // The observations below fill the buckets with 2, 1 and 1, written as 2, 3 and 4. Their sum,
  // 3.8125, is exact in binary, so the text can be compared whole.
  Histogram& h = registry.NewHistogram("wait_seconds", "Waits.", bounds, {{"pool", "db"}});
  // A value on a bound belongs to that bucket.
  for (const double v : {0.0625, 0.25, 0.5, 3.0}) h.Observe(v);

  EXPECT_EQ(registry.WriteText(),
            "# HELP wait_seconds Waits.\n"
            "# TYPE wait_seconds histogram\n"
            "wait_seconds_bucket{pool=\"db\",le=\"0.25\"} 2\n"
            "wait_seconds_bucket{pool=\"db\",le=\"1\"} 3\n"
            "wait_seconds_bucket{pool=\"db\",le=\"+Inf\"} 4\n"
            "wait_seconds_sum{pool=\"db\"} 3.8125\n"
            "wait_seconds_count{pool=\"db\"} 4\n");
}

// The label /b is on an unused counter and an unused histogram, so its absence covers both kinds.
TEST(MetricsTest, SeriesShownOnceUsedStayHiddenUntilTheyCount) {
  Registry registry;
  Counter& used = registry.NewCounter("hits_total", "Hits.", {{"route", "/a"}}, Shown::OnceUsed);
  registry.NewCounter("hits_total", "Hits.", {{"route", "/b"}}, Shown::OnceUsed);
  registry.NewHistogram("took_seconds", "Took.", DefaultSecondsBuckets(), {{"route", "/b"}}, Shown::OnceUsed);
  used.Add();

  const std::string text = registry.WriteText();
  EXPECT_NE(text.find("hits_total{route=\"/a\"} 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("/b"), std::string::npos) << text;
  // The family still announces itself.
  EXPECT_NE(text.find("# TYPE took_seconds histogram\n"), std::string::npos) << text;
}

TEST(MetricsTest, RefusesTwoKindsUnderOneName) {
  Registry registry;
  registry.NewCounter("x", "X.");
  EXPECT_THROW(registry.NewGauge("x", "X."), std::invalid_argument);
  // The name is new, so this exception comes from the order of the bounds and not from a clash of
  // kinds.
  const std::array<double, 2> descending = {1, 0.5};
  EXPECT_THROW(registry.NewHistogram("y", "Y.", descending), std::invalid_argument);
}

// Four threads of 10000 rounds give 40000 updates and a sum of 20000. Multiples of 0.5 add without
// rounding at this size, so the order of the threads can't change the sum.
TEST(MetricsTest, ConcurrentUpdatesAreNotLost) {
  Registry registry;
  Counter& c = registry.NewCounter("n_total", "N.");
  Histogram& h = registry.NewHistogram("v", "V.", DefaultSecondsBuckets());
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        c.Add();
        h.Observe(0.5);
      }
    });
  }
  // Destroying a jthread joins it, so every update is done before the values are read.
  threads.clear();
  EXPECT_EQ(c.Value(), 40000u);
  EXPECT_DOUBLE_EQ(h.Sum(), 20000.0);
  EXPECT_NE(registry.WriteText().find("v_count 40000\n"), std::string::npos);
}

}  // namespace
}  // namespace tidewell::metrics
