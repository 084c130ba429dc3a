/*
 * Tests the record formatters on exact strings and the Logger on real descriptors. A FixedClock or
 * a fixed Time makes the timestamps predictable, so whole lines can be compared. JSON output is
 * also read back with nlohmann::json, which shows that the escapes are valid and not merely as
 * expected. The Logger tests write to a LogFile and read the text back, except the concurrency
 * test, which uses a pipe.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tidewell::base {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

Time at(std::chrono::microseconds sinceEpoch) { return Time(sinceEpoch); }

// 2026-12-21T09:36:37.123456Z
constexpr std::chrono::microseconds kWhen{1797845797123456};

// Splits at newlines. The newline that ends the last record does not produce an extra empty line,
// so the size equals the number of records.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A log file in a temporary directory, opened for appending.
class LogFile {
 public:
  // Members are initialised in declaration order: path_ needs dir_ and open needs path_, so the
  // declarations must keep their order.
  LogFile() : path_(dir_.Path() / "log.txt"), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
  // The body runs before the members are destroyed, so the descriptor is closed before dir_ goes
  // away.
  ~LogFile() { ::close(fd_); }
  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] std::string Text() const { return testing::ReadFile(path_); }

 private:
  testing::TempDir dir_;
  std::filesystem::path path_;
  int fd_;
};

// kWhen ends in 123456 microseconds, and the expected .123 shows that the rest is cut off. The
// attributes cover text, signed integers, a duration and a flag, and none of these values needs
// quotes.
TEST(FormatLogRecord, WritesTimeLevelMessageThenAttributes) {
  const std::string line = FormatLogRecord(at(kWhen), LogLevel::Info, "request completed",
                                           {{"request_id", "host/abc-000001"},
                                            {"method", "GET"},
                                            {"path", "/"},
                                            {"status", 200},
                                            {"bytes", std::int64_t{12}},
                                            {"duration", Duration(1500us)},
                                            {"secure", false}});
  EXPECT_EQ(line,
            "time=2026-12-21T09:36:37.123Z level=INFO msg=\"request completed\" request_id=host/abc-000001 "
            "method=GET path=/ status=200 bytes=12 duration=1.5ms secure=false");
}

// A whole second must still print three digits, .000, to keep the width of the timestamp constant.
TEST(FormatLogRecord, NamesEveryLevelAndPadsTheMilliseconds) {
  const Time whole = at(std::chrono::microseconds(1797845797000000));
  EXPECT_EQ(FormatLogRecord(whole, LogLevel::Debug, "m", {}), "time=2026-12-21T09:36:37.000Z level=DEBUG msg=m");
  EXPECT_EQ(FormatLogRecord(whole, LogLevel::Warn, "m", {}), "time=2026-12-21T09:36:37.000Z level=WARN msg=m");
  EXPECT_EQ(FormatLogRecord(whole, LogLevel::Error, "m", {}), "time=2026-12-21T09:36:37.000Z level=ERROR msg=m");
}

// Quoting is expected only where bare text would be ambiguous, so slashes, a lone backslash and é
// pass unchanged. The invalid byte 0xFF is shown as the escape \xff, while a real U+FFFD is quoted
// but kept as a character, so a reader can tell the two apart.
TEST(LogQuote, QuotesWhatCouldForgeOrSplitARecord) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"/admin/projects/7", "/admin/projects/7"},
      {"a\\b", "a\\b"},
      {"café", "café"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a=b", "\"a=b\""},
      {"x\nlevel=ERROR msg=forged", "\"x\\nlevel=ERROR msg=forged\""},
      {"tab\there", "\"tab\\there\""},
      {"bell\a", "\"bell\\a\""},
      {"del\x7f", "\"del\\x7f\""},
      {"bad\xff", "\"bad\\xff\""},
      {"nbsp\u00a0", "\"nbsp\\u00a0\""},
      {"ls\u2028", "\"ls\\u2028\""},
      {"replacement\uFFFD", "\"replacement\uFFFD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(LogQuote(c.in), c.want);
  }
}

// An empty message must appear as "" and a key with a space must be quoted as a whole, leaving its
// '=' outside the quotes.
TEST(FormatLogRecord, QuotesMessagesKeysAndValues) {
  EXPECT_EQ(FormatLogRecord(at(kWhen), LogLevel::Info, "", {{"path", "/a b"}, {"odd key", "v"}}),
            "time=2026-12-21T09:36:37.123Z level=INFO msg=\"\" path=\"/a b\" \"odd key\"=v");
}

TEST(FormatJSONLogRecord, WritesOneObjectWithTypedMembersInOrder) {
  const LogAttr attrs[] = {{"request_id", "host/abc-000001"}, {"status", 200},   {"bytes", std::uint64_t{12}},
                           {"duration", Duration(1500us)},    {"secure", false}, {"user_id", std::int64_t{-3}}};
  const std::string line = FormatJSONLogRecord(at(kWhen), LogLevel::Warn, "request completed", attrs);
  EXPECT_EQ(line,
            R"({"time":"2026-12-21T09:36:37.123Z","level":"WARN","msg":"request completed",)"
            R"("request_id":"host/abc-000001","status":200,"bytes":12,"duration":0.0015,"secure":false,"user_id":-3})");
  // ordered_json keeps members in the order they were read. The default json type sorts its keys
  // and would hide a wrong order.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "request_id", "status", "bytes", "duration",
                                            "secure", "user_id"}));
}

// Each text is used as message, key and value at once, so all three places must escape alike. In
// the invalid case four bytes are replaced one by one: 0xFF, the 0xC3 that lacks its second byte,
// and both bytes of the cut-off 0xE2 0x82. The control character case needs the s suffix, since a
// plain literal would end at its NUL.
TEST(FormatJSONLogRecord, EscapesTextSoThatItParsesBackUnchanged) {
  const struct {
    std::string name;
    std::string text;
    std::string parsed;  // what a JSON reader gets back
  } cases[] = {
      {"quote and backslash", R"(say "hi" \ bye)", R"(say "hi" \ bye)"},
      {"newline forging a record", "a\n{\"level\":\"ERROR\"}", "a\n{\"level\":\"ERROR\"}"},
      {"control characters", "nul\0bell\a\x1b[31m del\x7f\r\t"s, "nul\0bell\a\x1b[31m del\x7f\r\t"s},
      {"valid UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"},
      {"invalid UTF-8 replaced", "bad \xff\xc3( end \xe2\x82",
       "bad \xef\xbf\xbd\xef\xbf\xbd( end \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LogAttr attrs[] = {{c.text, c.text}};
    const std::string line = FormatJSONLogRecord(at(kWhen), LogLevel::Info, c.text, attrs);
    // No raw control byte may remain, above all no newline, which would split the record. The cast
    // matters because char may be signed, and UTF-8 bytes would then compare as negative.
    for (const char ch : line) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << line;
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["msg"], c.parsed);
    // Looked up by the parsed text, because invalid bytes in the key have been replaced as well.
    EXPECT_EQ(parsed[c.parsed], c.parsed);
  }
}

TEST(Logger, WritesJSONLinesWhenAsked) {
  LogFile file;
  const Logger logger(LogLevel::Info, LogFormat::JSON, file.Fd(), std::make_shared<FixedClock>(at(kWhen)));
  logger.Info("starting server", {{"addr", ":8080"}});
  logger.Error("artifact open failed", {{"release_id", 7}});
  const std::vector<std::string> written = lines(file.Text());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(written[0])["addr"], ":8080");
  EXPECT_EQ(nlohmann::json::parse(written[1])["level"], "ERROR");
  EXPECT_EQ(nlohmann::json::parse(written[1])["release_id"], 7);
}

// The least level itself is still written: with Warn, the Warn and Error records appear and the
// two below are missing.
TEST(Logger, DropsRecordsBelowTheLeastLevel) {
  LogFile file;
  const auto clock = std::make_shared<FixedClock>(at(kWhen));
  const Logger logger(LogLevel::Warn, file.Fd(), clock);
  logger.Debug("debug");
  logger.Info("info");
  logger.Warn("warn", {{"n", 1}});
  logger.Error("error");
  EXPECT_FALSE(logger.Enabled(LogLevel::Info));
  EXPECT_TRUE(logger.Enabled(LogLevel::Error));
  EXPECT_EQ(file.Text(),
            "time=2026-12-21T09:36:37.123Z level=WARN msg=warn n=1\n"
            "time=2026-12-21T09:36:37.123Z level=ERROR msg=error\n");
}

// Through a pipe, writes longer than PIPE_BUF may be split and mixed with
// other writers' bytes unless the logger serialises them.
TEST(Logger, ConcurrentRecordsNeverInterleave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  // Has to read while the writers run: a pipe holds only a limited amount, and once it is full
  // write blocks until someone reads.
  std::jthread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  });
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::string> payloads;
  // Each payload is three times PIPE_BUF, past the size up to which a pipe write is atomic. One
  // letter per thread makes a foreign fragment in a line show up.
  for (int t = 0; t < kThreads; ++t) payloads.push_back(std::string(3 * PIPE_BUF, static_cast<char>('a' + t)));
  {
    const Logger logger(LogLevel::Debug, fds[1], std::make_shared<FixedClock>(at(kWhen)));
    // Declared after the logger and so destroyed before it: the jthread destructors join the
    // writers while the logger still exists.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      writers.emplace_back([&, t] {
        for (int i = 0; i < kRecords; ++i) logger.Info("record", {{"thread", t}, {"payload", payloads[t]}});
      });
    }
  }
  ::close(fds[1]);
  // The reader stops at end of file, which comes only after the write end is closed, so the close
  // must precede this join. After the join, received is no longer shared.
  reader.join();
  ::close(fds[0]);

  // With the fixed clock the 200 records of a thread are identical, so eight lines describe
  // everything that may arrive. A mixed line matches none of them, and the count of 1600 catches
  // lost or split records.
  std::set<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    want.insert("time=2026-12-21T09:36:37.123Z level=INFO msg=record thread=" + std::to_string(t) +
                " payload=" + payloads[t]);
  }
  const std::vector<std::string> got = lines(received);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kRecords));
  for (const std::string& line : got) ASSERT_TRUE(want.contains(line)) << line.substr(0, 120);
}

}  // namespace
}  // namespace tidewell::base
