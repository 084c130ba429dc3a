#include "web/request_parser.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <string>

namespace tidewell::web::detail {
namespace {

namespace http = boost::beast::http;

// Feeds head as the server does: pieces of step bytes arrive, and every call
// gets all bytes not consumed yet. Returns the error that ended the head, or
// success once it is complete.
boost::beast::error_code feed(RequestParser& parser, const std::string& head, std::size_t step) {
  std::size_t used = 0;
  std::size_t arrived = 0;
  for (;;) {
    arrived = std::min(head.size(), arrived + step);
    boost::beast::error_code ec;
    used += parser.put(boost::asio::buffer(head.data() + used, arrived - used), ec);
    if (parser.is_header_done()) return {};
    if (ec != http::error::need_more || arrived == head.size()) return ec;
  }
}

TEST(RequestParserTest, HeaderLimitCoversTheWholeHeadHoweverItArrives) {
  // A head of size bytes whose request line is about line bytes long.
  const auto headOf = [](std::size_t size, std::size_t line) {
    std::string head = "GET /" + std::string(line - 16, 't') + " HTTP/1.1\r\nHost: x\r\n";
    while (head.size() + 24 <= size) head += "X-Pad: abc\r\n";
    head += "X-Last: " + std::string(size - head.size() - 12, 'v') + "\r\n\r\n";
    EXPECT_EQ(head.size(), size);
    return head;
  };
  constexpr std::size_t kLimit = 1024;
  const struct {
    std::size_t size;
    std::size_t line;
    bool fits;
  } heads[] = {
      {kLimit, 16, true},
      {kLimit + 1, 16, false},
      // The request line counts too.
      {kLimit + 800, 900, false},
      {20 * kLimit, 16, false},
  };
  for (const auto& h : heads) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{13}, std::size_t{100}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(h.size) + " bytes in pieces of " + std::to_string(step));
      Request request;
      RequestParser parser(request, kLimit);
      const boost::beast::error_code ec = feed(parser, headOf(h.size, h.line), step);
      if (h.fits) {
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(request.Header.Get("Host"), "x");
      } else {
        EXPECT_EQ(ec, http::error::header_limit);
      }
    }
  }
}

}  // namespace
}  // namespace tidewell::web::detail
