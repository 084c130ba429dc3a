// The logger: one line per record, "time=... level=... msg=... key=value ..."
// or a JSON object, written whole to a file descriptor so that concurrent records never interleave.
#pragma once

#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"

namespace tidewell::base {

// Records below the logger's least level are dropped.
enum class LogLevel { Debug, Info, Warn, Error };

// How a record is written: key=value text, or one JSON object per line.
enum class LogFormat { Text, JSON };

// "DEBUG", "INFO", "WARN" or "ERROR".
[[nodiscard]] std::string_view LogLevelName(LogLevel level);

// One attribute value: text, an integer, a flag or a duration.
class LogValue {
 public:
  LogValue(std::string_view text) : value_(text) {}
  LogValue(const char* text) : value_(std::string_view(text)) {}
  LogValue(const std::string& text) : value_(std::string_view(text)) {}
  LogValue(bool flag) : value_(flag) {}
  LogValue(Duration d) : value_(d) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) LogValue(T n) : value_(static_cast<std::int64_t>(n)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) LogValue(T n) : value_(static_cast<std::uint64_t>(n)) {}

  // The value as it appears after "key=": text quoted when it would be
  // ambiguous, durations as "1.5ms".
  [[nodiscard]] std::string Format() const;
  // Appends what Format() returns.
  void AppendTo(std::string& out) const;
  // Appends the value as JSON: text as a string, integers as numbers, flags as
  // booleans, durations as seconds in a number (0.0015 for 1.5ms).
  void AppendJSONTo(std::string& out) const;

 private:
  std::variant<std::string_view, std::int64_t, std::uint64_t, bool, Duration> value_;
};

// A key and its value. Both may borrow text: they live only for the call.
struct LogAttr {
  std::string_view Key;
  LogValue Value;
};

// Text as a log value or key: unchanged, or in double quotes with escapes when it
// is empty or holds a space, '"', '=', a control character, an unprintable
// rune or invalid UTF-8, so that client-supplied text cannot forge a record.
[[nodiscard]] std::string LogQuote(std::string_view text);

// Text as a JSON string, quotes included: '"', '\\' and control characters
// escaped, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string JSONQuote(std::string_view text);

// The record's line without the trailing newline:
// time=2026-12-21T09:36:37.123Z level=INFO msg="request completed" status=200
[[nodiscard]] std::string FormatLogRecord(Time t, LogLevel level, std::string_view msg,
                                          std::initializer_list<LogAttr> attrs);
[[nodiscard]] std::string FormatLogRecord(Time t, LogLevel level, std::string_view msg, std::span<const LogAttr> attrs);
// The same as one JSON object, members time, level, msg and then the attributes in order:
// {"time":"2026-12-21T09:36:37.123Z","level":"INFO","msg":"request completed","status":200}
[[nodiscard]] std::string FormatJSONLogRecord(Time t, LogLevel level, std::string_view msg,
                                              std::span<const LogAttr> attrs);

class Logger {
 public:
  // Writes to fd (not owned; it must outlive the logger). A null clock means the system clock.
  explicit Logger(LogLevel least, int fd = 1, std::shared_ptr<const Clock> clock = nullptr);
  // The same with records written in format.
  Logger(LogLevel least, LogFormat format, int fd = 1, std::shared_ptr<const Clock> clock = nullptr);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  [[nodiscard]] bool Enabled(LogLevel level) const { return level >= least_; }

  // Writes one record if its level is enabled. Write failures are ignored:
  // logging never fails a request.
  void Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  // The same for attributes put together at run time.
  void Log(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) const;

  void Debug(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    Log(LogLevel::Debug, msg, attrs);
  }
  void Info(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Info, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Warn, msg, attrs); }
  void Error(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    Log(LogLevel::Error, msg, attrs);
  }

 private:
  LogLevel least_;
  LogFormat format_ = LogFormat::Text;
  int fd_;
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mu_;
  mutable std::condition_variable drained_;
  mutable std::string pending_;  // whole lines waiting for the writer
  mutable bool writing_ = false;
};

}  // namespace tidewell::base
