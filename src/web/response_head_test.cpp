/*
 * Checks the exact text FormatAnswerHead builds from a Response that a handler has filled in,
 * together with the flag that says whether a body follows. Each table case runs its handler on a
 * fresh Response, formats the head under the case's framing and compares it with the Date line
 * taken out. The last test sets Date itself, so there the whole head can be compared.
 */
#include "web/response_head.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace tidewell::web::detail {
namespace {

// The head without its Date line (whose value changes), and whether it had one.
std::pair<std::string, bool> withoutDate(const std::string& head) {
  // The match includes the closing line break, so that cutting it out leaves no blank line, which
  // would look like the end of the head.
  static const std::regex date("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
  std::smatch match;
  if (!std::regex_search(head, match, date)) return {head, false};
  // Cuts the first match only; a second Date line would stay in the text and fail the comparison.
  return {match.prefix().str() + match.suffix().str(), true};
}

TEST(ResponseHeadTest, Framing) {
  struct Case {
    const char* name;
    std::function<void(Response&)> handler;
    AnswerFraming framing;
    std::string want;  // without the Date line
    bool sendBody;
  };
  // The defaults give HTTP/1.1 without a Connection line, as the expected heads show.
  const AnswerFraming get;
  const AnswerFraming head{.Head = true};
  const Case cases[] = {
      {"nothing written", [](Response&) {}, get, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
      {"sniffed text", [](Response& w) { w.Write("hello"); }, get,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\n", true},
      {"declared type kept, wrong length replaced",
       [](Response& w) {
         w.Header().Set("Content-Type", "application/json");
         w.Header().Set("Content-Length", "99");
         // Two bytes are written, so the head says 2 and not the declared 99.
         w.Write("{}");
       },
       get, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n", true},
      {"head counts the body it does not send",
       [](Response& w) {
         w.Header().Set("Content-Type", "text/plain");
         w.Write("hello");
       },
       head, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n", false},
      {"head keeps a declared length", [](Response& w) { w.Header().Set("Content-Length", "1234"); }, head,
       "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", false},
      {"head with nothing", [](Response&) {}, head, "HTTP/1.1 200 OK\r\n\r\n", false},
      {"304 drops type and length",
       [](Response& w) {
         w.Header().Set("Content-Type", "text/html");
         w.Header().Set("Content-Length", "10");
         w.Header().Set("ETag", "\"x\"");
         // The headers set above show which ones survive a 304: ETag does, the type and length do
         // not.
         w.WriteHeader(304);
       },
       get, "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", false},
      {"204 sends no body",
       [](Response& w) {
         w.WriteHeader(204);
         // Written after the status, yet neither a length nor a sniffed type appears.
         w.Write("ignored");
       },
       get, "HTTP/1.1 204 No Content\r\n\r\n", false},
      {"closing", [](Response& w) { w.Header().Set("Connection", "keep-alive"); }, AnswerFraming{.Close = true},
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
      {"http/1.0 keep-alive", [](Response&) {}, AnswerFraming{.VersionMinor = 0, .KeepAlive10 = true},
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n", false},
      {"line breaks and bad names",
       [](Response& w) {
         // The carriage return and the line feed each become a space, hence the two spaces in the
         // expected value, and the text stays inside one header.
         w.Header().Add("X-Split", "a\r\nSet-Cookie: evil=1");
         // A name with a space in it is left out of the head entirely.
         w.Header().Add("Bad Name", "x");
         // Left out as well; the head frames the body with Content-Length.
         w.Header().Add("Transfer-Encoding", "chunked");
         w.WriteHeader(201);
       },
       get, "HTTP/1.1 201 Created\r\nX-Split: a  Set-Cookie: evil=1\r\nContent-Length: 0\r\n\r\n", false},
      {"unknown status", [](Response& w) { w.WriteHeader(599); }, get,
       "HTTP/1.1 599 status code 599\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response response;
    c.handler(response);
    const AnswerHead answer = FormatAnswerHead(response, c.framing);
    const auto [text, hadDate] = withoutDate(answer.Text);
    EXPECT_TRUE(hadDate) << answer.Text;
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(answer.SendBody, c.sendBody);
  }
}

TEST(ResponseHeadTest, HandlerDateIsKept) {
  Response response;
  response.Header().Set("Date", "Tue, 01 Jan 2030 00:00:00 GMT");
  // Exactly one Date line is expected, the handler's own, standing before the computed length.
  const AnswerHead answer = FormatAnswerHead(response, {});
  EXPECT_EQ(answer.Text, "HTTP/1.1 200 OK\r\nDate: Tue, 01 Jan 2030 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace tidewell::web::detail
