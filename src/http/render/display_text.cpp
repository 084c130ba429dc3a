/*
 * Turns stored byte counts, times and scope modes into text for people. The scope functions all
 * read one constant table: its row order is the order allScopeModes returns, and its rows supply
 * label and hint. A further mode needs a new row and a larger array size, both here and in the
 * declaration of allScopeModes.
 */
#include "http/render/display_text.h"

#include <chrono>
#include <cstdio>

#include "db/records.h"

namespace tidewell::http {
namespace {

struct ScopeModeText {
  std::string_view Mode;
  std::string_view Label;
  std::string_view Hint;
};

constexpr std::array<ScopeModeText, 5> kScopeModes = {{
    {db::ScopeMode::AllProjects, "All projects", "Every active project, now and in the future."},
    {db::ScopeMode::ProjectAllowList, "Only selected projects", "Only the projects ticked below."},
    {db::ScopeMode::ProjectDenyList, "All but selected projects", "Every active project except the ones ticked below."},
    {db::ScopeMode::TagAllowList, "Projects with selected tags",
     "Projects that carry at least one of the tags ticked below."},
    {db::ScopeMode::TagDenyList, "Projects without selected tags",
     "Projects that carry none of the tags ticked below."},
}};

// Returns a pointer into the constant table, or null for an unknown mode, which callers must test.
// The match is exact, case included.
const ScopeModeText* findScopeMode(std::string_view mode) {
  for (const ScopeModeText& m : kScopeModes) {
    if (m.Mode == mode) return &m;
  }
  return nullptr;
}

}  // namespace

std::string formatByteSize(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + " B";
  constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Round first, so that 1023.96 KB reads as 1.0 MB rather than 1024.0 KB.
  while (unit + 1 < kUnits.size() && value >= 1023.95) {
    // The loop ends at TB, the last unit, so 2048 TB is not divided again and reads as "2048 TB".
    value /= 1024;
    ++unit;
  }
  char text[32];
  // The limit is 99.95 rather than 100 because one decimal would round such values up to "100.0":
  // 99.94 reads as "99.9" and 99.96 as "100".
  std::snprintf(text, sizeof text, value < 99.95 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string formatReadableTime(base::Time t) {
  using namespace std::chrono;
  constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor, not a cast: a time before 1970 still belongs to the day it falls in.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  // After the floor above, t - day is not negative: one minute before 1970 gives 31 Dec 1969,
  // 23:59.
  const hh_mm_ss clock{floor<minutes>(t - day)};
  char text[48];
  std::snprintf(text, sizeof text, "%u %s %d, %02d:%02d UTC", static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()));
  return text;
}

std::array<std::string_view, 5> allScopeModes() {
  std::array<std::string_view, 5> modes;
  for (std::size_t i = 0; i < kScopeModes.size(); ++i) modes[i] = kScopeModes[i].Mode;
  return modes;
}

std::string scopeModeLabel(std::string_view mode) {
  const ScopeModeText* m = findScopeMode(mode);
  return std::string(m != nullptr ? m->Label : mode);
}

std::string scopeModeHint(std::string_view mode) {
  const ScopeModeText* m = findScopeMode(mode);
  return m != nullptr ? std::string(m->Hint) : std::string();
}

}  // namespace tidewell::http
