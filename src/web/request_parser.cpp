/*
 * Fills a Request through Beast's parser callbacks and copies body bytes into a buffer the caller
 * supplies. Until the head is complete, put hands Beast a capped slice of the input and adds up
 * what it consumed; after that, buffers pass through unchanged. SetSink must provide room before
 * body bytes can be taken. ParseTarget is a separate step over the Target that the request line
 * callback stored.
 */
#include "web/request_parser.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <limits>
#include <string_view>

#include "web/url.h"

namespace tidewell::web::detail {

namespace http = boost::beast::http;

RequestParser::RequestParser(Request& request, std::size_t headerLimit)
    : request_(request), headerLimit_(std::min<std::size_t>(headerLimit, UINT32_MAX)) {
  header_limit(static_cast<std::uint32_t>(headerLimit_));
  // Limits are the handlers' (LimitBody); boost::none would compare as exceeded here.
  body_limit(std::numeric_limits<std::uint64_t>::max());
  // put returns once the head is complete instead of running on into body bytes, for which no sink
  // is set yet.
  eager(false);
  // One allocation for the fields of most requests instead of one per doubling.
  request_.Header.Reserve(16);
}

std::size_t RequestParser::put(boost::asio::const_buffer buffer, boost::beast::error_code& ec) {
  if (is_header_done()) return basic_parser::put(buffer, ec);
  // Beast sees only the head bytes still allowed, so that it can neither consume
  // nor complete a head past the limit.
  const std::size_t left = headerLimit_ - headerUsed_;
  header_limit(static_cast<std::uint32_t>(left));
  const std::size_t used = basic_parser::put(boost::asio::buffer(buffer.data(), std::min(buffer.size(), left)), ec);
  headerUsed_ += used;
  // Beast has seen every byte still allowed and wants more, so waiting cannot help: with a limit
  // of 1024 and 1000 used, a 30-byte buffer shows it 24, and a head still unfinished then fails
  // here.
  if (!is_header_done() && ec == http::error::need_more && buffer.size() >= left) ec = http::error::header_limit;
  return used;
}

void RequestParser::on_request_impl(http::verb, boost::beast::string_view method, boost::beast::string_view target,
                                    int version, boost::beast::error_code&) {
  request_.Method.assign(method.data(), method.size());
  request_.Target.assign(target.data(), target.size());
  request_.VersionMajor = version / 10;
  request_.VersionMinor = version % 10;
}

void RequestParser::on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                                  boost::beast::error_code&) {
  // Trailer fields of a chunked body are dropped.
  if (headerDone_) return;
  request_.Header.Add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
}

std::size_t RequestParser::take(boost::beast::string_view body, boost::beast::error_code& ec) {
  const std::size_t n = std::min(body.size(), sink_.size() - written_);
  if (n > 0) std::memcpy(sink_.data() + written_, body.data(), n);
  written_ += n;
  // Bytes that do not fit stay unconsumed and must be put again after the next SetSink: 5 bytes
  // for 3 free places copy 3 and stop with need_buffer.
  if (n < body.size()) ec = http::error::need_buffer;
  return n;
}

bool ParseTarget(Request& request) {
  std::string_view target = request.Target;
  if (target == "*" && request.Method == "OPTIONS") {
    request.Path = "*";
    return true;
  }
  if (target.empty()) return false;
  if (target.front() != '/') {
    const std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return false;
    std::string_view rest = target.substr(scheme + 3);
    const std::size_t slash = rest.find_first_of("/?");
    request.Host = std::string(rest.substr(0, slash));
    target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  const std::size_t question = target.find('?');
  std::string_view rawPath = target.substr(0, question);
  if (question != std::string_view::npos) request.RawQuery = std::string(target.substr(question + 1));
  if (rawPath.empty()) rawPath = "/";
  // Decoding comes after the split at '?', so an encoded %3F stays part of the path.
  auto path = PathUnescape(rawPath);
  if (!path) return false;
  request.Path = *std::move(path);
  return true;
}

}  // namespace tidewell::web::detail
