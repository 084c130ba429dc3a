// The project page's download chart: the geometry of an inline SVG bar chart
// of daily downloads, worked out here so that the page needs no script, and
// the page data of the chart and of the dashboard's top projects.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/download_stats.h"

namespace tidewell::http {

// Days the project page's chart shows, today included.
inline constexpr int kChartDays = 30;

// Size of the chart's drawing (its viewBox) and of the plot inside it.
inline constexpr double kChartWidth = 640;
inline constexpr double kChartHeight = 200;
inline constexpr double kChartLeft = 40;    // room for the count labels
inline constexpr double kChartBottom = 24;  // room for the date labels
inline constexpr double kChartTop = 8;
inline constexpr double kChartRight = 8;

struct ChartBar {
  std::string Date;  // 'YYYY-MM-DD'
  std::int64_t Downloads = 0;
  std::int64_t Bytes = 0;
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;  // 0 on a day without downloads
};

struct ChartLabel {
  double X = 0;
  double Y = 0;
  std::string Text;
};

struct DownloadChart {
  std::vector<ChartBar> Bars;           // one per day, oldest first
  std::vector<ChartLabel> DayLabels;    // under some bars: the first, every seventh, the last
  std::vector<ChartLabel> CountLabels;  // 0 and the highest count, left of the plot
  std::int64_t MaxDownloads = 0;
  std::int64_t TotalDownloads = 0;
  std::int64_t TotalBytes = 0;
};

// The chart of days (every day of the window, oldest first, zeros included):
// bar heights scale so that the highest day fills the plot; with no download
// at all every bar is flat.
[[nodiscard]] DownloadChart LayoutDownloadChart(const std::vector<db::DailyDownloads>& days);

// The chart as the download_chart partial reads it, under "DownloadChart".
[[nodiscard]] nlohmann::ordered_json ToJSON(const DownloadChart& chart);

// Each project as the dashboard lists it: ID, Name, Href, Downloads, BytesText.
[[nodiscard]] nlohmann::ordered_json TopProjectsJSON(const std::vector<db::ProjectDownloads>& projects);

}  // namespace tidewell::http
