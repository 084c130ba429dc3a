/*
 * Formats log records as key=value text or JSON and writes them to a file descriptor in whole
 * lines. Log drops disabled levels, formats the line with no lock held, then appends it to the
 * shared pending_ queue under mu_. One thread at a time acts as writer, marked by writing_, and
 * drains the queue for the others. Text passes through needsQuoting and Quote, or through
 * JSONQuote, so a newline in a message or value cannot start a second record.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "base/duration.h"
#include "base/text.h"

namespace tidewell::base {
namespace {

// True when text cannot stand bare in a key=value line. The test b <= 0x20 covers the space and
// the ASCII control characters below it. Empty text is quoted so that a missing value stays
// visible as "". A backslash alone does not force quotes: a\b stays as it is.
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

// Fills buf from the right, which gives leading zeros: 7 with width 3 becomes 007. Digits beyond
// width are cut off, and width must not exceed the 8 bytes of buf.
void appendDigits(std::string& out, unsigned value, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
  out.append(buf, static_cast<std::size_t>(width));
}

// 2026-12-21T09:36:37.123Z
void appendTime(std::string& out, Time t) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970, so t - day is never negative and the time of
  // day stays within 0 to 24 hours.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  // Cuts to milliseconds instead of rounding: 37.123456 s gives 37 and 123.
  const hh_mm_ss hms{floor<milliseconds>(t - day)};
  appendDigits(out, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  out += '-';
  appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  appendDigits(out, static_cast<unsigned>(hms.hours().count()), 2);
  out += ':';
  appendDigits(out, static_cast<unsigned>(hms.minutes().count()), 2);
  out += ':';
  appendDigits(out, static_cast<unsigned>(hms.seconds().count()), 2);
  out += '.';
  appendDigits(out, static_cast<unsigned>(hms.subseconds().count()), 3);
  out += 'Z';
}

// write(2) may take only part of the data, so the loop drops what was taken and goes on with the
// rest. A call interrupted by a signal is repeated; another error abandons the remainder.
void writeAll(int fd, std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Past this many bytes waiting, loggers wait for the writer instead of queueing more.
constexpr std::size_t kMaxPending = 1 << 20;

// Joins the lambdas into one visitor for std::visit. Overload resolution prefers the exact type,
// which keeps a bool out of the integer branches.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

// A number in its shortest exact text form.
template <typename T>
void appendNumber(std::string& out, T n) {
  // 32 bytes are enough: a 64-bit integer needs at most 20 characters and a double in shortest
  // form at most 24, so the error code of to_chars is not needed.
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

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

void LogValue::AppendTo(std::string& out) const {
  std::visit(overloaded{
                 [&](std::string_view text) {
                   if (needsQuoting(text)) {
                     out += Quote(text);
                   } else {
                     out += text;
                   }
                 },
                 [&](std::int64_t n) { appendNumber(out, n); },
                 [&](std::uint64_t n) { appendNumber(out, n); },
                 [&](bool flag) { out += flag ? "true" : "false"; },
                 [&](Duration d) { out += FormatDuration(d); },
             },
             value_);
}

// Durations are counted in nanoseconds and divided by 1e9: 1.5ms is 1500000, written as 0.0015.
void LogValue::AppendJSONTo(std::string& out) const {
  std::visit(overloaded{
                 [&](std::string_view text) { out += JSONQuote(text); },
                 [&](std::int64_t n) { appendNumber(out, n); },
                 [&](std::uint64_t n) { appendNumber(out, n); },
                 [&](bool flag) { out += flag ? "true" : "false"; },
                 [&](Duration d) { appendNumber(out, static_cast<double>(d.count()) / 1e9); },
             },
             value_);
}

std::string JSONQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x80) {
      const DecodedRune r = DecodeRune(text, pos);
      // Broken bytes come out as U+FFFD; a real rune is copied as it was.
      if (r.rune == kReplacementChar) {
        AppendRune(out, kReplacementChar);
      } else {
        out.append(text.substr(pos, r.size));
      }
      pos += r.size;
      continue;
    }
    // Step past the byte first: the cases below continue the for loop, which has no increment of
    // its own.
    ++pos;
    switch (b) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
    }
    if (b < 0x20 || b == 0x7F) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      continue;
    }
    out += static_cast<char>(b);
  }
  out += '"';
  return out;
}

std::string LogValue::Format() const {
  std::string out;
  AppendTo(out);
  return out;
}

std::string FormatLogRecord(Time t, LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) {
  return FormatLogRecord(t, level, msg, std::span<const LogAttr>(attrs.begin(), attrs.size()));
}

std::string FormatLogRecord(Time t, LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) {
  std::string line;
  // A size guess that saves reallocations; longer lines still grow as needed.
  line.reserve(128 + 48 * attrs.size());
  line += "time=";
  appendTime(line, t);
  line += " level=";
  line += LogLevelName(level);
  line += " msg=";
  LogValue(msg).AppendTo(line);
  for (const LogAttr& attr : attrs) {
    line += ' ';
    // Keys get the same quoting as values, otherwise a key holding a space or '=' would read as
    // several attributes.
    LogValue(attr.Key).AppendTo(line);
    line += '=';
    attr.Value.AppendTo(line);
  }
  return line;
}

std::string FormatJSONLogRecord(Time t, LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) {
  std::string line;
  line.reserve(128 + 48 * attrs.size());
  line += "{\"time\":\"";
  appendTime(line, t);
  line += "\",\"level\":\"";
  line += LogLevelName(level);
  line += "\",\"msg\":";
  line += JSONQuote(msg);
  for (const LogAttr& attr : attrs) {
    line += ',';
    line += JSONQuote(attr.Key);
    line += ':';
    attr.Value.AppendJSONTo(line);
  }
  line += '}';
  return line;
}

Logger::Logger(LogLevel least, int fd, std::shared_ptr<const Clock> clock)
    : Logger(least, LogFormat::Text, fd, std::move(clock)) {}

// A null clock is replaced here, so Log can use clock_ without a check.
Logger::Logger(LogLevel least, LogFormat format, int fd, std::shared_ptr<const Clock> clock)
    : least_(least), format_(format), fd_(fd), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

void Logger::Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  Log(level, msg, std::span<const LogAttr>(attrs.begin(), attrs.size()));
}

void Logger::Log(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) const {
  // Checked before formatting, so a dropped record costs one comparison and no clock read.
  if (!Enabled(level)) return;
  std::string line = format_ == LogFormat::JSON ? FormatJSONLogRecord(clock_->Now(), level, msg, attrs)
                                                : FormatLogRecord(clock_->Now(), level, msg, attrs);
  line += '\n';
  // Group commit: lines queue up whole; the thread that finds no writer at work
  // becomes the writer and writes everything queued, in order, until the queue
  // is empty. Under load one write(2) carries many lines; alone, a line is
  // written at once. The lock is held for copies only, never for a write.
  std::unique_lock lock(mu_);
  // The size is tested before the line is added, so pending_ may pass the limit by one line and
  // even an oversized line is accepted. Waiting threads can count on being woken: a non-empty
  // queue has a writer, which takes the queue and notifies.
  drained_.wait(lock, [&] { return pending_.size() < kMaxPending; });
  pending_ += line;
  // The line may still be unwritten when Log returns here. It is not lost, because the writer
  // looks at pending_ again under the lock before it stops.
  if (writing_) return;
  writing_ = true;
  std::string batch;
  while (!pending_.empty()) {
    // batch is empty at this point, so the swap empties the queue and hands its old buffer back
    // for reuse.
    batch.swap(pending_);
    drained_.notify_all();
    lock.unlock();
    writeAll(fd_, batch);
    batch.clear();
    lock.lock();
  }
  // Cleared under the same lock hold that found the queue empty. Releasing the lock in between
  // would let another thread queue a line, see a writer and leave it stranded.
  writing_ = false;
}

}  // namespace tidewell::base
