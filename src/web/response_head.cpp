/*
 * Turns a finished Response and the connection's framing choices into the bytes that precede the
 * body. FormatAnswerHead writes the status line, then filters the handler's fields while noting
 * which ones it saw, and last adds the date, type and length still needed, so the filter pass must
 * come first. The handler's Transfer-Encoding and Connection are dropped, because framing is
 * decided here from the body's byte count and the flags passed in. A missing type is sniffed from
 * the first body bytes.
 */
#include "web/response_head.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <ctime>

#include "base/text.h"
#include "mime/sniff.h"
#include "web/status_text.h"

namespace tidewell::web::detail {

namespace {

bool bodyAllowed(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

// Indexed through unsigned char, since a plain char may be negative for bytes from 0x80 up; those
// entries stay false and make a name invalid.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!kTokenChars[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

void appendNumber(std::string& out, std::int64_t n) {
  // The longest 64-bit value takes 20 characters, a sign and 19 digits, so to_chars cannot run out
  // of room and ec needs no check.
  std::array<char, 24> digits{};
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), n);
  out.append(digits.data(), end);
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  // A line break in a value would start a new field (response splitting).
  // Two single-byte searches: find_first_of would run a search per byte of the value.
  if (value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos) {
    out.append(value);
  } else {
    // Each break becomes one space, so the value keeps its length: a CR LF pair turns into two
    // spaces.
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  out.append("\r\n");
}

// The first bytes of the body, for sniffing.
std::string bodyPrefix(const Response& response) {
  std::string prefix;
  for (const Response::Piece& piece : response.Body()) {
    if (prefix.size() >= mime::kSniffLength) break;
    const std::size_t want = mime::kSniffLength - prefix.size();
    if (const auto* bytes = std::get_if<std::string>(&piece)) {
      prefix.append(*bytes, 0, want);
      continue;
    }
    // A streamed range is not read ahead of its turn: the sniffing sees what came before it.
    const auto* range = std::get_if<FileRange>(&piece);
    if (range == nullptr) break;
    std::array<char, mime::kSniffLength> buffer{};
    const auto len = static_cast<std::size_t>(std::min<std::int64_t>(range->Length, static_cast<std::int64_t>(want)));
    // pread leaves the descriptor's own position alone, so peeking does not disturb other users of
    // the shared file.
    const ssize_t n = ::pread(range->File->Fd(), buffer.data(), len, range->Offset);
    if (n <= 0) break;
    prefix.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return prefix;
}

}  // namespace

std::string_view HTTPDateNow() {
  struct Cache {
    std::time_t second = -1;
    std::array<char, 32> text{};
    std::size_t size = 0;
  };
  // One cache per thread, so no lock is needed. The returned view points into this buffer, which a
  // later call on the same thread overwrites once the second changes; copy the text to keep it.
  thread_local Cache cache;
  const std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    cache.size = std::strftime(cache.text.data(), cache.text.size(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cache.second = now;
  }
  return {cache.text.data(), cache.size};
}

AnswerHead FormatAnswerHead(const Response& response, const AnswerFraming& framing) {
  const int status = response.Status() == 0 ? 200 : response.Status();
  const bool allowed = bodyAllowed(status);
  const Headers& header = response.Header();

  AnswerHead head;
  head.SendBody = allowed && !framing.Head && response.BodyBytes() > 0;
  std::string& out = head.Text;
  // Room for the security headers that most answers carry.
  out.reserve(1024);
  out.append(framing.VersionMinor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out, status);
  out.push_back(' ');
  const std::string_view reason = StatusText(status);
  // A code without a reason text still gets a phrase, in the form "799 status code 799".
  if (reason.empty()) {
    out.append("status code ");
    appendNumber(out, status);
  } else {
    out.append(reason);
  }
  out.append("\r\n");

  bool keepContentLength = false;
  bool hasDate = false;
  bool hasContentType = false;
  for (const Headers::Field& field : header.Fields()) {
    const std::string_view name = field.first;
    hasDate = hasDate || base::EqualFold(name, "Date");
    hasContentType = hasContentType || base::EqualFold(name, "Content-Type");
    if (!validFieldName(name)) continue;
    if (base::EqualFold(name, "Transfer-Encoding") || base::EqualFold(name, "Connection")) continue;
    if (base::EqualFold(name, "Content-Length")) {
      // Only a HEAD answer keeps the length its handler declared; otherwise the body decides.
      if (!allowed || !framing.Head) continue;
      keepContentLength = true;
    }
    if (status == 304 && base::EqualFold(name, "Content-Type")) continue;
    appendField(out, name, field.second);
  }
  if (!hasDate) appendField(out, "Date", HTTPDateNow());
  if (allowed) {
    if (!hasContentType && response.BodyBytes() > 0) {
      appendField(out, "Content-Type", mime::SniffContentType(bodyPrefix(response)));
    }
    // An empty GET answer states length 0, so the client need not wait for the connection to end.
    // An empty HEAD answer states none, since the length a GET would have is not known here.
    if (!keepContentLength && (!framing.Head || response.BodyBytes() > 0)) {
      out.append("Content-Length: ");
      appendNumber(out, response.BodyBytes());
      out.append("\r\n");
    }
  }
  // Close wins if both flags are set. An HTTP/1.1 connection persists by default and needs no line
  // for it.
  if (framing.Close) {
    out.append("Connection: close\r\n");
  } else if (framing.KeepAlive10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  return head;
}

}  // namespace tidewell::web::detail
