/*
 * Works out a bar chart of daily downloads in two steps: LayoutDownloadChart turns day counts into
 * coordinates and labels, and ToJSON turns those into the strings that go into an SVG. The layout
 * goes over the days twice, because a bar's height depends on the highest count of the whole
 * window. SVG's y axis points down, so a bar is placed by its top edge, measured up from the
 * baseline. TopProjectsJSON does not depend on the chart.
 */
#include "http/admin/download_chart.h"

#include <algorithm>
#include <cstdio>

#include "http/admin/pages.h"
#include "http/render/display_text.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;

// Bars take this share of their day's slot; the rest is the gap between them.
constexpr double kBarShare = 0.7;
constexpr std::size_t kDayLabelEvery = 7;
// Fewer days than this between two labels and their texts would overlap.
constexpr std::size_t kDayLabelGap = 3;

// SVG lengths with one decimal, enough on a 640-wide drawing.
std::string length(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

DownloadChart LayoutDownloadChart(const std::vector<db::DailyDownloads>& days) {
  DownloadChart chart;
  for (const db::DailyDownloads& d : days) {
    chart.MaxDownloads = std::max(chart.MaxDownloads, d.Downloads);
    chart.TotalDownloads += d.Downloads;
    chart.TotalBytes += d.Bytes;
  }
  // The plot is 640 - 40 - 8 = 592 wide and 200 - 8 - 24 = 168 high, so the baseline lies at y =
  // 176.
  const double plotWidth = kChartWidth - kChartLeft - kChartRight;
  const double plotHeight = kChartHeight - kChartTop - kChartBottom;
  const double baseline = kChartTop + plotHeight;
  // Thirty days get slots of about 19.7 each. The check for an empty list avoids a division by
  // zero.
  const double slot = days.empty() ? 0 : plotWidth / static_cast<double>(days.size());
  for (std::size_t i = 0; i < days.size(); ++i) {
    const db::DailyDownloads& d = days[i];
    ChartBar bar{.Date = d.Day, .Downloads = d.Downloads, .Bytes = d.Bytes};
    bar.Width = slot * kBarShare;
    // Half of the slot's unused share goes on each side of the bar, which keeps it centred in its
    // slot.
    bar.X = kChartLeft + slot * static_cast<double>(i) + (slot - bar.Width) / 2;
    // Without the zero case a window with no downloads would compute 0/0 and give NaN heights. The
    // arithmetic is in double, so 2 downloads of at most 4 give 168 * 2 / 4 = 84.
    bar.Height = chart.MaxDownloads == 0
                     ? 0
                     : plotHeight * static_cast<double>(d.Downloads) / static_cast<double>(chart.MaxDownloads);
    bar.Y = baseline - bar.Height;
    // Counted back from today, so the newest day always has its label; the
    // first day gets one too when it is not crowded by the next label.
    const std::size_t fromLast = days.size() - 1 - i;
    // With 30 days the labels fall on indexes 1, 8, 15, 22 and 29. Index 0 is 29 days back and 29
    // % 7 = 1 is below the gap, so it stays bare. With 4 days index 0 is 3 back and gets its
    // label.
    if (fromLast % kDayLabelEvery == 0 || (i == 0 && fromLast % kDayLabelEvery >= kDayLabelGap)) {
      // Month and day: the year is in each bar's title.
      chart.DayLabels.push_back(
          {.X = bar.X + bar.Width / 2, .Y = kChartHeight - 6, .Text = d.Day.size() == 10 ? d.Day.substr(5) : d.Day});
    }
    chart.Bars.push_back(std::move(bar));
  }
  chart.CountLabels.push_back({.X = kChartLeft - 6, .Y = baseline, .Text = "0"});
  // Without downloads the highest count is 0 too, and a second "0" would stand at the top of the
  // plot.
  if (chart.MaxDownloads > 0) {
    chart.CountLabels.push_back({.X = kChartLeft - 6, .Y = kChartTop + 8, .Text = std::to_string(chart.MaxDownloads)});
  }
  return chart;
}

Json ToJSON(const DownloadChart& chart) {
  const auto label = [](const ChartLabel& l) { return Json{{"X", length(l.X)}, {"Y", length(l.Y)}, {"Text", l.Text}}; };
  Json bars = Json::array();
  for (const ChartBar& b : chart.Bars) {
    bars.push_back({{"Date", b.Date},
                    {"Downloads", b.Downloads},
                    {"BytesText", formatByteSize(b.Bytes)},
                    {"Title", b.Date + ": " + plural(b.Downloads, "download", "downloads")},
                    {"X", length(b.X)},
                    {"Y", length(b.Y)},
                    {"Width", length(b.Width)},
                    {"Height", length(b.Height)}});
  }
  Json dayLabels = Json::array();
  for (const ChartLabel& l : chart.DayLabels) dayLabels.push_back(label(l));
  Json countLabels = Json::array();
  for (const ChartLabel& l : chart.CountLabels) countLabels.push_back(label(l));
  // front() and back() need at least one bar, so an empty chart gets empty dates.
  const std::string from = chart.Bars.empty() ? "" : chart.Bars.front().Date;
  const std::string to = chart.Bars.empty() ? "" : chart.Bars.back().Date;
  return {{"ViewBox", "0 0 " + length(kChartWidth) + " " + length(kChartHeight)},
          {"AriaLabel", "Downloads per day from " + from + " to " + to + ": " +
                            plural(chart.TotalDownloads, "download", "downloads") + " in total, at most " +
                            std::to_string(chart.MaxDownloads) + " a day"},
          {"AxisLeft", length(kChartLeft)},
          {"AxisRight", length(kChartWidth - kChartRight)},
          {"AxisTop", length(kChartTop)},
          {"AxisBottom", length(kChartHeight - kChartBottom)},
          {"Bars", std::move(bars)},
          {"DayLabels", std::move(dayLabels)},
          {"CountLabels", std::move(countLabels)},
          {"TotalDownloads", chart.TotalDownloads},
          {"TotalBytesText", formatByteSize(chart.TotalBytes)}};
}

Json TopProjectsJSON(const std::vector<db::ProjectDownloads>& projects) {
  Json list = Json::array();
  for (const db::ProjectDownloads& p : projects) {
    list.push_back({{"ID", p.ProjectID},
                    {"Name", p.Name},
                    {"Href", adminURL({.Area = kProjectsArea, .ID = p.ProjectID})},
                    {"Downloads", p.Downloads},
                    {"BytesText", formatByteSize(p.Bytes)}});
  }
  return list;
}

}  // namespace tidewell::http
