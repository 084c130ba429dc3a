// Internal to the server: reading a request's line and header fields into a
// Request with Beast's HTTP/1 parser, and splitting its target. Included only
// by src/web/*.cpp, which may see Beast.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "web/request.h"

namespace tidewell::web::detail {

// Writes the request line and header fields straight into a Request, and body
// bytes into the buffer of the current read (SetSink).
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(Request& request, std::size_t headerLimit);

  // Beast's put, with the header limit counted over the whole head: Beast applies
  // it to each call's buffer alone while it consumes the field lines it has
  // parsed, so a head sent in pieces could grow without bound. Hides
  // basic_parser::put.
  std::size_t put(boost::asio::const_buffer buffer, boost::beast::error_code& ec);

  void SetSink(std::span<char> out) {
    sink_ = out;
    written_ = 0;
  }
  [[nodiscard]] std::size_t Written() const { return written_; }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target,
                       int version, boost::beast::error_code&) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code&) override;
  void on_header_impl(boost::beast::error_code&) override { headerDone_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override {
    return take(body, ec);
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  std::size_t take(boost::beast::string_view body, boost::beast::error_code& ec);

  Request& request_;
  std::size_t headerLimit_;
  std::size_t headerUsed_ = 0;  // head bytes consumed by earlier calls
  bool headerDone_ = false;
  std::span<char> sink_;
  std::size_t written_ = 0;
};

// Splits the request target into Path (percent-decoded), RawQuery and, for an
// absolute-form target, Host. False for a target no request may carry.
[[nodiscard]] bool ParseTarget(Request& request);

}  // namespace tidewell::web::detail
