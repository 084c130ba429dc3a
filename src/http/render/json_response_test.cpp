/*
 * Compares the encoder, the response writers and the time format with exact expected text, so a
 * change of one byte in the output fails a test. Table cases share one loop, and SCOPED_TRACE
 * names the row that failed. The writer tests fill a web::Response directly and read back its
 * status, headers and body; the failure test also reads the captured log.
 */
#include "http/render/json_response.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/clock.h"
#include "http/middleware/global.h"
#include "support/log_capture.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

using testing::BodyOf;

TEST(EncodeJSON, EscapesStringsForHTMLAndKeepsOtherTextAsUTF8) {
  const struct {
    std::string name;
    std::string in;
    std::string want;  // between the quotes
  } cases[] = {
      {"html specials", "a<b>&c", "a\\u003cb\\u003e\\u0026c"},
      {"quote and backslash", "say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
      {"short escapes", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"other controls", std::string("\x00\x01\b\f\x1f", 5), "\\u0000\\u0001\\u0008\\u000c\\u001f"},
      {"delete is not a control here", "\x7f", "\x7f"},
      {"line and paragraph separators", "x\u2028y\u2029z", "x\\u2028y\\u2029z"},
      {"unicode as is", "café € 😀", "café € 😀"},
      {"invalid utf-8",
       "a\xff"
       "b\xc3",
       "a\\ufffdb\\ufffd"},
      {"surrogate half", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parentheses make a JSON string of the text; braces could be taken as a list with one
    // element.
    auto text = EncodeJSON(Json(c.in));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "\"" + c.want + "\"\n");
  }
}

TEST(EncodeJSON, OrdersMembers) {
  const nlohmann::json map = {{"status", "ok"}, {"database", "ok"}, {"service", "Tidewell"}};
  EXPECT_EQ(EncodeJSON(map).value(), "{\"database\":\"ok\",\"service\":\"Tidewell\",\"status\":\"ok\"}\n");
  // Byte order: upper case before lower case, and "é" after every ASCII key.
  const nlohmann::json bytes = {{"é", 1}, {"b", 2}, {"B", 3}, {"a<", 4}};
  EXPECT_EQ(EncodeJSON(bytes).value(), "{\"B\":3,\"a\\u003c\":4,\"b\":2,\"é\":1}\n");

  // Members are inserted with "status" before "database" and "z" before "a", so output that sorted
  // them would fail.
  Json record = Json::object();
  record["status"] = "ok";
  record["database"] = "ok";
  record["nested"] = {{"z", 1}, {"a", nullptr}};
  EXPECT_EQ(EncodeJSON(record).value(), "{\"status\":\"ok\",\"database\":\"ok\",\"nested\":{\"z\":1,\"a\":null}}\n");
}

TEST(EncodeJSON, WritesScalarsAndArraysCompactly) {
  // The two 64-bit limits would show a detour through double or a read with the wrong sign. 1e21
  // is the smallest large value written with an exponent, and 100.0 shows that a whole number gets
  // no decimal point.
  const struct {
    Json in;
    std::string want;
  } cases[] = {
      {Json::array({1, -2, true, false, nullptr, "s"}), "[1,-2,true,false,null,\"s\"]"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(1.5), "1.5"},
      {Json(100.0), "100"},
      {Json(0.1), "0.1"},
      {Json(1e-7), "1e-7"},
      {Json(1e21), "1e+21"},
      {Json(123456789.0), "123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EncodeJSON(c.in).value(), c.want + "\n");
  }
}

TEST(WriteJSON, SendsStatusTypeAndNewlineTerminatedBody) {
  const testing::LogCapture log;
  const web::Request r = testing::MakeRequest("GET", "/x");
  web::Response w;
  writeJSON(w, r, log.Logger(), 201, Json{{"header", "Authorization: Bearer <api_key>"}});
  EXPECT_EQ(w.Status(), 201);
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(BodyOf(w), "{\"header\":\"Authorization: Bearer \\u003capi_key\\u003e\"}\n");
}

TEST(WriteJSON, AnswersPlainText500WhenTheValueCannotBeEncoded) {
  // Both values are doubles that JSON cannot express; the second element of each pair is the word
  // expected at the end of the logged error.
  for (const auto& [bad, cause] : {std::pair{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                                   std::pair{std::numeric_limits<double>::infinity(), "infinity"}}) {
    SCOPED_TRACE(cause);
    const testing::LogCapture log;
    web::Request r = testing::MakeRequest("GET", "/x");
    // Gives the request an ID, so that the log line can be checked for request_id=req-7.
    r.SetValue(RequestID{"req-7"});
    web::Response w;
    // "ok" comes before the bad member, so some text already exists when encoding fails. The
    // checks below show that none of it reaches the body and that the requested 200 gives way to
    // 500.
    writeJSON(w, r, log.Logger(), 200, Json{{"ok", true}, {"ratio", bad}});
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(BodyOf(w), "json encoding failed\n");
    // The searched text runs up to the closing quote and newline, so the cause must be the last
    // thing on its log line.
    EXPECT_NE(log.Text().find(std::string(R"(level=ERROR msg="json encoding failed" request_id=req-7 method=GET )"
                                          R"(path=/x error="encode json: unsupported value: )") +
                              cause + "\"\n"),
              std::string::npos)
        << log.Text();
  }
}

TEST(WriteJSONError, IsTheOneMemberDocument) {
  web::Response w;
  // The message mixes quotes and angle brackets to show that it is escaped like other strings,
  // although this document is put together by hand.
  writeJSONError(w, 404, "no <such> \"thing\"");
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(BodyOf(w), "{\"error\":\"no \\u003csuch\\u003e \\\"thing\\\"\"}\n");
}

TEST(FormatRFC3339, WritesAFractionOnlyWhenThereIsOne) {
  const sys_seconds start = sys_days{2026y / March / 1} + 9h + 5min + 7s;
  // The microsecond row needs its leading zeros kept while the trailing ones go: 000001000 becomes
  // 000001. The 1969 row has a negative count since the epoch and must still give the right day
  // and a positive fraction.
  const struct {
    sys_time<nanoseconds> in;
    std::string want;
  } cases[] = {
      {start, "2026-03-01T09:05:07Z"},
      {start + 250ms, "2026-03-01T09:05:07.25Z"},
      {start + 1us, "2026-03-01T09:05:07.000001Z"},
      {start + 123456789ns, "2026-03-01T09:05:07.123456789Z"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatRFC3339(c.in), c.want);
  }
  // Covers the implicit conversion from base::Time: 500 microseconds are 000500000 nanoseconds,
  // which is cut to 0005.
  const base::Time micro = base::Time(start.time_since_epoch()) + 500us;
  EXPECT_EQ(FormatRFC3339(micro), "2026-03-01T09:05:07.0005Z");
}

}  // namespace
}  // namespace tidewell::http
