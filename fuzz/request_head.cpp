// The request head parser (RequestParser, ParseTarget): the request line and
// header fields come out the same however the bytes arrive, and what comes out
// is well formed; a parsed target splits into a path that starts with '/' and
// the raw query.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <string>

#include "support/check.h"
#include "support/input.h"
#include "web/request_parser.h"
#include "web/url.h"

namespace {

namespace http = boost::beast::http;
using tidewell::fuzz::Show;
using tidewell::web::Request;
using tidewell::web::detail::RequestParser;

constexpr std::size_t kHeaderLimit = 2048;

enum class Outcome { Done, Incomplete, TooLarge, Malformed };

struct Head {
  Outcome outcome = Outcome::Incomplete;
  Request request;
  std::size_t used = 0;  // bytes of the head
};

// Feeds the bytes that have arrived, in the pieces splits chooses, as the
// server does: the whole unconsumed rest on every call.
void parseHead(std::string_view bytes, std::string_view plan, Head& head) {
  RequestParser parser(head.request, kHeaderLimit);
  tidewell::fuzz::Splits splits(plan);
  std::size_t arrived = 0;
  for (;;) {
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data() + head.used, arrived - head.used), ec);
    head.used += used;
    if (parser.is_header_done()) {
      head.outcome = Outcome::Done;
      return;
    }
    // Nothing wrong so far (need_more, or a call that took only leading blank lines).
    if (ec == http::error::need_more || !ec) {
      if (used > 0) continue;
      if (arrived == bytes.size()) return;
      arrived += splits.Next(bytes.size() - arrived);
      continue;
    }
    head.outcome = ec == http::error::header_limit ? Outcome::TooLarge : Outcome::Malformed;
    return;
  }
}

bool tokenByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!tokenByte(c)) return false;
  }
  return true;
}

std::string describe(const Head& h) {
  std::string out = "outcome " + std::to_string(static_cast<int>(h.outcome)) + " after " + std::to_string(h.used) +
                    " bytes: " + Show(h.request.Method) + " " + Show(h.request.Target) + " " +
                    std::to_string(h.request.VersionMajor) + "." + std::to_string(h.request.VersionMinor);
  for (const auto& [name, value] : h.request.Header.Fields()) out += "; " + Show(name) + ": " + Show(value);
  return out;
}

void checkRequest(const Request& r) {
  FUZZ_CHECK(token(r.Method), Show(r.Method));
  FUZZ_CHECK(!r.Target.empty(), "empty target");
  for (const char c : r.Target) {
    const auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK(b > 0x20 && b != 0x7F, "target " + Show(r.Target));
  }
  // Beast reads any HTTP/d.d; which versions to serve is the server's choice.
  FUZZ_CHECK(r.VersionMajor >= 0 && r.VersionMajor <= 9 && r.VersionMinor >= 0 && r.VersionMinor <= 9,
             std::to_string(r.VersionMajor) + "." + std::to_string(r.VersionMinor));
  std::size_t bytes = 0;
  for (const auto& field : r.Header.Fields()) {
    const std::string_view name = field.first;
    const std::string_view value = field.second;
    FUZZ_CHECK(token(name), "field name " + Show(name));
    for (const char c : value) {
      const auto b = static_cast<unsigned char>(c);
      FUZZ_CHECK(b != '\r' && b != '\n' && b != 0, "field value " + Show(value));
    }
    FUZZ_CHECK(
        value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t'),
        "field value " + Show(value));
    bytes += name.size() + value.size();
  }
  FUZZ_CHECK(bytes <= kHeaderLimit, std::to_string(bytes) + " bytes of fields");
}

void checkTarget(Request& r) {
  const std::string host = r.Host;
  if (!tidewell::web::detail::ParseTarget(r)) return;
  if (r.Path == "*") {
    FUZZ_CHECK(r.Target == "*" && r.Method == "OPTIONS", Show(r.Target));
    return;
  }
  FUZZ_CHECK(r.Path.starts_with('/'), Show(r.Target) + " gives path " + Show(r.Path));
  if (r.Target.starts_with('/')) {
    FUZZ_CHECK(r.Host == host, Show(r.Target));
    const std::size_t question = r.Target.find('?');
    auto path = tidewell::web::PathUnescape(std::string_view(r.Target).substr(0, question));
    FUZZ_CHECK(path && *path == r.Path, Show(r.Target) + " gives path " + Show(r.Path));
    const std::string query = question == std::string::npos ? "" : r.Target.substr(question + 1);
    FUZZ_CHECK(r.RawQuery == query, Show(r.Target) + " gives query " + Show(r.RawQuery));
  } else {
    FUZZ_CHECK(r.Target.find("://") != std::string::npos, Show(r.Target));
    FUZZ_CHECK(r.Host.find_first_of("/?") == std::string::npos, Show(r.Target) + " gives host " + Show(r.Host));
  }
}

}  // namespace

// Input: a line choosing the pieces in which the bytes arrive (see Splits),
// then the request.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = tidewell::fuzz::AsText(data, size);
  const std::string_view plan = tidewell::fuzz::TakeLine(input);

  Head whole;
  parseHead(input, "", whole);
  Head pieces;
  parseHead(input, plan, pieces);
  // Beast finds some errors as soon as it sees them and others only once the
  // head is complete, so a failure may look incomplete or differ in kind in
  // pieces; a complete head must not.
  FUZZ_CHECK((whole.outcome == Outcome::Done) == (pieces.outcome == Outcome::Done),
             "at once: " + describe(whole) + "; in pieces: " + describe(pieces));
  if (whole.outcome != Outcome::Done) return 0;
  FUZZ_CHECK(whole.used == pieces.used && whole.request.Method == pieces.request.Method &&
                 whole.request.Target == pieces.request.Target &&
                 whole.request.VersionMinor == pieces.request.VersionMinor &&
                 whole.request.Header.Fields() == pieces.request.Header.Fields(),
             "at once: " + describe(whole) + "; in pieces: " + describe(pieces));
  FUZZ_CHECK(whole.used <= input.size(), describe(whole));
  checkRequest(whole.request);
  checkTarget(whole.request);
  return 0;
}
