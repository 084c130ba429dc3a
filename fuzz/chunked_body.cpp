// The body path of the request parser (RequestParser with its sink), driven as
// the server drives it: the body comes out the same however the bytes arrive
// and however small the reads are; a chunked body is its chunks' data, a
// Content-Length body the bytes after the head; trailer fields never join the
// header.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "support/check.h"
#include "support/input.h"
#include "web/request_parser.h"

namespace {

namespace http = boost::beast::http;
using tidewell::fuzz::Show;
using tidewell::fuzz::Splits;
using tidewell::web::Request;
using tidewell::web::detail::RequestParser;

enum class Outcome { Done, Incomplete, Malformed, HeadFailed };

struct Result {
  Outcome outcome = Outcome::Incomplete;
  std::size_t headBytes = 0;
  bool chunked = false;
  std::optional<std::uint64_t> contentLength;
  std::string body;
  tidewell::web::Headers headFields;
  Request request;
};

// arrival chooses the pieces in which bytes arrive, reads the size of each read.
void readRequest(std::string_view bytes, std::string_view arrival, std::string_view reads, Result& out) {
  RequestParser parser(out.request, 4096);
  Splits arrive(arrival);
  Splits sizes(reads);
  std::size_t arrived = arrival.empty() ? bytes.size() : 0;
  std::size_t used = 0;
  const auto more = [&] {
    if (arrived == bytes.size()) return false;
    arrived += arrive.Next(bytes.size() - arrived);
    return true;
  };
  const auto pending = [&] { return boost::asio::buffer(bytes.data() + used, arrived - used); };

  for (;;) {
    boost::beast::error_code ec;
    const std::size_t n = parser.put(pending(), ec);
    used += n;
    if (parser.is_header_done()) break;
    if ((ec == http::error::need_more || !ec) && (n > 0 || more())) continue;
    out.outcome = Outcome::HeadFailed;
    return;
  }
  out.headBytes = used;
  out.headFields = out.request.Header;
  out.chunked = parser.chunked();
  if (auto length = parser.content_length()) out.contentLength = *length;
  parser.eager(true);

  // Every step must make progress: take bytes, give body bytes, or wait for more.
  for (std::size_t steps = 0;; ++steps) {
    FUZZ_CHECK(steps <= 4 * bytes.size() + 16, "no progress");
    if (parser.is_done()) {
      out.outcome = Outcome::Done;
      return;
    }
    if (used == arrived && !more()) return;
    std::string sink(reads.empty() ? bytes.size() + 1 : sizes.Next(4096), '\0');
    parser.SetSink(sink);
    boost::beast::error_code ec;
    const std::size_t n = parser.put(pending(), ec);
    used += n;
    FUZZ_CHECK(parser.Written() <= sink.size(), "wrote past the sink");
    out.body.append(sink.data(), parser.Written());
    if (ec && ec != http::error::need_buffer && ec != http::error::need_more) {
      out.outcome = Outcome::Malformed;
      return;
    }
    if (parser.Written() == 0 && !parser.is_done() && (n == 0 || ec == http::error::need_more) && !more()) return;
  }
}

// The data of a chunked body, or nullopt unless it is plainly well formed.
std::optional<std::string> dechunk(std::string_view s) {
  std::string out;
  for (;;) {
    std::uint64_t size = 0;
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      if (size >> 60 != 0) return std::nullopt;
      size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    if (i == 0) return std::nullopt;
    const std::size_t eol = s.find("\r\n", i);
    if (eol == std::string_view::npos || s.substr(i, eol - i).find('\n') != std::string_view::npos) {
      return std::nullopt;
    }
    s.remove_prefix(eol + 2);
    if (size == 0) {
      // Trailer lines up to an empty one.
      for (;;) {
        const std::size_t end = s.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        if (end == 0) return out;
        s.remove_prefix(end + 2);
      }
    }
    if (s.size() < size + 2 || s.substr(size, 2) != "\r\n") return std::nullopt;
    out.append(s.substr(0, size));
    s.remove_prefix(size + 2);
  }
}

std::string describe(const Result& r) {
  return "outcome " + std::to_string(static_cast<int>(r.outcome)) + ", head " + std::to_string(r.headBytes) +
         " bytes, body " + Show(r.body);
}

}  // namespace

// Input lines: the pieces in which the bytes arrive, the sizes of the reads
// (both see Splits); then the request, head and body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = tidewell::fuzz::AsText(data, size);
  const std::string_view arrival = tidewell::fuzz::TakeLine(input);
  const std::string_view reads = tidewell::fuzz::TakeLine(input);

  Result whole;
  readRequest(input, "", "", whole);
  Result pieces;
  readRequest(input, arrival, reads, pieces);
  // Beast finds some errors only once it has more bytes, so a malformed body may
  // look unfinished in pieces; a complete one must not, and the bytes given out
  // before either end agree.
  const std::string_view shorter = std::min(whole.body.size(), pieces.body.size()) == whole.body.size()
                                       ? std::string_view(whole.body)
                                       : std::string_view(pieces.body);
  FUZZ_CHECK((whole.outcome == Outcome::HeadFailed) == (pieces.outcome == Outcome::HeadFailed) &&
                 (whole.outcome == Outcome::Done) == (pieces.outcome == Outcome::Done) &&
                 whole.headBytes == pieces.headBytes && whole.body.starts_with(shorter) &&
                 pieces.body.starts_with(shorter) && (whole.outcome != Outcome::Done || whole.body == pieces.body),
             "at once: " + describe(whole) + "; in pieces: " + describe(pieces));
  if (whole.outcome == Outcome::HeadFailed) return 0;

  for (const Result* r : {&whole, &pieces}) {
    FUZZ_CHECK(r->request.Header.Fields() == r->headFields.Fields(), "trailer fields joined the header");
  }
  if (whole.outcome != Outcome::Done) return 0;
  const std::string_view rest = input.substr(whole.headBytes);
  if (whole.chunked) {
    if (const auto want = dechunk(rest)) {
      FUZZ_CHECK(whole.body == *want, "chunks " + Show(rest) + " give " + Show(whole.body));
    }
  } else {
    const std::uint64_t length = whole.contentLength.value_or(0);
    FUZZ_CHECK(length <= rest.size() && whole.body == rest.substr(0, length), describe(whole));
  }
  return 0;
}
