#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/duration.h"
#include "base/text.h"

namespace tidewell::base {
namespace {

bool needsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (b <= 0x20 || b == 0x7F || b == '"' || b == '=') return true;
      ++pos;
      continue;
    }
    const DecodedRune r = DecodeRune(text, pos);
    // A literal U+FFFD is quoted too: in the line it cannot be told from a broken byte.
    if (r.rune == kReplacementChar || IsSpace(r.rune) || !IsPrint(r.rune)) return true;
    pos += r.size;
  }
  return false;
}

// 2026-12-21T09:36:37.123Z
void appendTime(std::string& out, Time t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<milliseconds>(t - day)};
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                              static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                              static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  out.append(buf, static_cast<std::size_t>(n));
}

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string LogQuote(std::string_view text) { return needsQuoting(text) ? Quote(text) : std::string(text); }

std::string LogValue::Format() const {
  return std::visit(overloaded{
                        [](std::string_view text) { return LogQuote(text); },
                        [](std::int64_t n) { return std::to_string(n); },
                        [](std::uint64_t n) { return std::to_string(n); },
                        [](bool flag) { return std::string(flag ? "true" : "false"); },
                        [](Duration d) { return FormatDuration(d); },
                    },
                    value_);
}

std::string FormatLogRecord(Time t, LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) {
  std::string line;
  line.reserve(96 + 32 * attrs.size());
  line += "time=";
  appendTime(line, t);
  line += " level=";
  line += LogLevelName(level);
  line += " msg=";
  line += LogQuote(msg);
  for (const LogAttr& attr : attrs) {
    line += ' ';
    line += LogQuote(attr.Key);
    line += '=';
    line += attr.Value.Format();
  }
  return line;
}

Logger::Logger(LogLevel least, int fd, std::shared_ptr<const Clock> clock)
    : least_(least), fd_(fd), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

void Logger::Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  if (!Enabled(level)) return;
  std::string line = FormatLogRecord(clock_->Now(), level, msg, attrs);
  line += '\n';
  const std::lock_guard lock(writeMu_);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tidewell::base
