/*
 * Checks the chart's geometry and JSON by laying out small hand-written lists of days, with no
 * database or page involved. The expected heights and positions in the layout tests are derived
 * from the header's size constants, so they follow a change of the drawing's size. The JSON test
 * compares finished strings instead and has to be edited along with those constants.
 */
#include "http/admin/download_chart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::http {
namespace {

constexpr double kPlotHeight = kChartHeight - kChartTop - kChartBottom;
constexpr double kBaseline = kChartTop + kPlotHeight;

TEST(DownloadChartTest, BarsScaleToTheHighestDayAndZeroDaysAreFlat) {
  const DownloadChart chart =
      LayoutDownloadChart({{"2025-03-01", 4, 400}, {"2025-03-02", 0, 0}, {"2025-03-03", 2, 10}, {"2025-03-04", 1, 0}});
  ASSERT_EQ(chart.Bars.size(), 4U);
  EXPECT_EQ(chart.MaxDownloads, 4);
  EXPECT_EQ(chart.TotalDownloads, 7);
  EXPECT_EQ(chart.TotalBytes, 410);
  // The counts 4, 0, 2 and 1 against a maximum of 4 give the whole plot height, nothing, a half
  // and a quarter.
  const double want[] = {kPlotHeight, 0, kPlotHeight / 2, kPlotHeight / 4};
  for (std::size_t i = 0; i < chart.Bars.size(); ++i) {
    SCOPED_TRACE(chart.Bars[i].Date);
    EXPECT_DOUBLE_EQ(chart.Bars[i].Height, want[i]);
    EXPECT_DOUBLE_EQ(chart.Bars[i].Y + chart.Bars[i].Height, kBaseline) << "bars stand on the axis";
    EXPECT_GE(chart.Bars[i].X, kChartLeft);
    EXPECT_LE(chart.Bars[i].X + chart.Bars[i].Width, kChartWidth - kChartRight);
    if (i > 0) {
      EXPECT_GT(chart.Bars[i].X, chart.Bars[i - 1].X + chart.Bars[i - 1].Width) << "a gap between bars";
    }
  }
  ASSERT_EQ(chart.CountLabels.size(), 2U);
  EXPECT_EQ(chart.CountLabels[1].Text, "4");
  // The first day is three days before the last, the smallest distance at which it still gets a
  // label; the two days between get none.
  ASSERT_EQ(chart.DayLabels.size(), 2U) << "the first and the last day";
  EXPECT_EQ(chart.DayLabels[0].Text, "03-01");
  EXPECT_EQ(chart.DayLabels[1].Text, "03-04");
}

TEST(DownloadChartTest, DayLabelsEndOnTheNewestDayAndNeverCrowd) {
  std::vector<db::DailyDownloads> days;
  for (int d = 1; d <= 30; ++d) days.push_back({"2025-04-" + std::string(d < 10 ? "0" : "") + std::to_string(d), 1, 1});
  const DownloadChart chart = LayoutDownloadChart(days);
  ASSERT_FALSE(chart.DayLabels.empty());
  EXPECT_EQ(chart.DayLabels.back().Text, "04-30");
  // All bars have the same width, so the distance between two left edges is exactly one slot.
  const double slot = chart.Bars[1].X - chart.Bars[0].X;
  for (std::size_t i = 1; i < chart.DayLabels.size(); ++i) {
    // Three slots is the layout's minimum gap; labels seven days apart clear it easily.
    EXPECT_GE(chart.DayLabels[i].X - chart.DayLabels[i - 1].X, 3 * slot) << chart.DayLabels[i].Text;
  }
}

TEST(DownloadChartTest, AWindowWithoutDownloadsHasFlatBarsAndOnlyTheZeroLabel) {
  const DownloadChart chart = LayoutDownloadChart({{"2025-03-01", 0, 0}, {"2025-03-02", 0, 0}});
  for (const ChartBar& bar : chart.Bars) {
    EXPECT_EQ(bar.Height, 0);
    EXPECT_EQ(bar.Y, kBaseline);
  }
  ASSERT_EQ(chart.CountLabels.size(), 1U);
  EXPECT_EQ(chart.CountLabels[0].Text, "0");
}

TEST(DownloadChartTest, OneDayFillsThePlotWidthAndHeight) {
  const DownloadChart chart = LayoutDownloadChart({{"2025-03-01", 3, 30}});
  ASSERT_EQ(chart.Bars.size(), 1U);
  const ChartBar& bar = chart.Bars[0];
  EXPECT_DOUBLE_EQ(bar.Height, kPlotHeight);
  // A single slot spans the whole plot, so the bar is 0.7 * 592 = 414.4 wide and its middle lies
  // at 40 + 296 = 336.
  EXPECT_DOUBLE_EQ(bar.X + bar.Width / 2, kChartLeft + (kChartWidth - kChartLeft - kChartRight) / 2) << "centred";
  ASSERT_EQ(chart.DayLabels.size(), 1U);
}

TEST(DownloadChartTest, TheJSONTitlesEachBarWithItsDateAndCount) {
  const nlohmann::ordered_json j = ToJSON(LayoutDownloadChart({{"2025-03-01", 1, 2048}, {"2025-03-02", 5, 0}}));
  EXPECT_EQ(j["Bars"][0]["Title"], "2025-03-01: 1 download");
  EXPECT_EQ(j["Bars"][1]["Title"], "2025-03-02: 5 downloads");
  // The highest day fills the plot: 200 - 8 - 24 = 168, written with one decimal.
  EXPECT_EQ(j["Bars"][1]["Height"], "168.0");
  EXPECT_EQ(j["AriaLabel"], "Downloads per day from 2025-03-01 to 2025-03-02: 6 downloads in total, at most 5 a day");
}

}  // namespace
}  // namespace tidewell::http
