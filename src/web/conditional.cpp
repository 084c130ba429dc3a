/*
 * Decides whether a request is answered with 304 or 412 or goes on to the content, by comparing
 * its conditional headers with the response's Etag header and a modification time. The check
 * functions each reduce one header to a Cond, and CheckPreconditions chains them, writing the
 * status itself when one settles the answer. Since the tag is read from the response, Etag must be
 * set before that call. AnswerNotModified is the shorter path for callers that have only a tag,
 * and sets the header itself.
 */
#include "web/conditional.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "web/blanks.h"
#include "web/http_time.h"

namespace tidewell::web {
namespace {

// None means the header is absent or cannot be evaluated, which lets the caller fall through to
// the next check; False is a condition that was evaluated and failed.
enum class Cond { None, True, False };

// Both views point into the scanned text, so they live only as long as the header value does.
struct Scanned {
  std::string_view Tag;   // "" when s does not start with an entity tag
  std::string_view Rest;  // the text after it
};

// The entity tag ("x" or W/"x") at the start of s.
Scanned scanETag(std::string_view s) {
  s = TrimBlanks(s);
  // The tag keeps its W/ prefix and quotes: W/"a", "b" yields the tag W/"a" and the rest , "b".
  // The subtraction below cannot wrap, since start is 2 only when s has at least two characters.
  const std::size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    // Spaces, control characters and DEL end the scan without a tag. The cast to unsigned char is
    // what lets bytes from 0x80 up pass where char is signed.
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

// Equality makes one look at the front enough for both sides: W/"x" does not even match itself
// here.
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a.front() == '"'; }

bool weakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// Walks a comma-separated list of entity tags (or "*"): True when one matches.
template <typename MatchFn>
Cond matchList(std::string_view list, std::string_view etag, MatchFn match) {
  while (true) {
    list = TrimBlanks(list);
    if (list.empty()) return Cond::False;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return Cond::True;
    const Scanned s = scanETag(list);
    // Text that is not an entity tag ends the walk, so tags after it are not considered; matches
    // before it have already returned.
    if (s.Tag.empty()) return Cond::False;
    if (match(s.Tag, etag)) return Cond::True;
    list = s.Rest;
  }
}

bool isGetOrHead(const Request& r) { return r.Method == "GET" || r.Method == "HEAD"; }

// HTTP dates carry whole seconds. Without the floor, a file modified at 12:00:00.7 would seem
// newer than the 12:00:00 its own Last-Modified announced.
std::chrono::sys_seconds wholeSeconds(base::Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

Cond checkIfMatch(const Response& w, const Request& r) {
  const std::string_view header = r.Header.Get("If-Match");
  if (header.empty()) return Cond::None;
  return matchList(header, w.Header().Get("Etag"), strongMatch);
}

Cond checkIfUnmodifiedSince(const Request& r, base::Time modTime) {
  const std::string_view header = r.Header.Get("If-Unmodified-Since");
  if (header.empty() || IsZeroTime(modTime)) return Cond::None;
  const std::optional<base::Time> t = ParseHTTPTime(header);
  if (!t) return Cond::None;
  return wholeSeconds(modTime) <= *t ? Cond::True : Cond::False;
}

// True here means "none matched": the request may proceed.
Cond checkIfNoneMatch(const Response& w, const Request& r) {
  const std::string_view header = r.Header.Get("If-None-Match");
  if (header.empty()) return Cond::None;
  return matchList(header, w.Header().Get("Etag"), weakMatch) == Cond::True ? Cond::False : Cond::True;
}

Cond checkIfRange(const Response& w, const Request& r, base::Time modTime) {
  if (!isGetOrHead(r)) return Cond::None;
  const std::string_view header = r.Header.Get("If-Range");
  if (header.empty()) return Cond::None;
  const Scanned s = scanETag(header);
  // A tag is tried first and settles the result; only a value without one is read as a date. The
  // date must equal modTime, not merely be later.
  if (!s.Tag.empty()) return strongMatch(s.Tag, w.Header().Get("Etag")) ? Cond::True : Cond::False;
  if (IsZeroTime(modTime)) return Cond::False;
  const std::optional<base::Time> t = ParseHTTPTime(header);
  if (!t) return Cond::False;
  return wholeSeconds(*t) == wholeSeconds(modTime) ? Cond::True : Cond::False;
}

}  // namespace

bool IfNoneMatch(const Request& r, std::string_view etag) {
  // Each field is walked on its own, so malformed text in one does not hide a match in the next.
  for (const std::string_view field : r.Header.Values("If-None-Match")) {
    if (matchList(field, etag, weakMatch) == Cond::True) return true;
  }
  return false;
}

bool AnswerNotModified(Response& w, const Request& r, std::string_view etag) {
  // Set before the match is tried: WriteNotModified looks at Etag to decide about Last-Modified,
  // and an answer that is not a 304 carries the tag too.
  w.Header().Set("Etag", etag);
  if (!isGetOrHead(r) || !IfNoneMatch(r, etag)) return false;
  WriteNotModified(w);
  return true;
}

bool IsZeroTime(base::Time t) { return t == base::Time{}; }

void SetLastModified(Response& w, base::Time modTime) {
  if (!IsZeroTime(modTime)) w.Header().Set("Last-Modified", FormatHTTPTime(modTime));
}

void WriteNotModified(Response& w) {
  Headers& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(304);
}

bool NotModifiedSince(const Request& r, base::Time modTime) {
  if (!isGetOrHead(r)) return false;
  const std::string_view header = r.Header.Get("If-Modified-Since");
  if (header.empty() || IsZeroTime(modTime)) return false;
  const std::optional<base::Time> t = ParseHTTPTime(header);
  return t && wholeSeconds(modTime) <= *t;
}

PreconditionOutcome CheckPreconditions(Response& w, const Request& r, base::Time modTime) {
  Cond c = checkIfMatch(w, r);
  if (c == Cond::None) c = checkIfUnmodifiedSince(r, modTime);
  if (c == Cond::False) {
    w.WriteHeader(412);
    return {true, {}};
  }
  switch (checkIfNoneMatch(w, r)) {
    case Cond::False:
      if (isGetOrHead(r)) {
        WriteNotModified(w);
      } else {
        w.WriteHeader(412);
      }
      return {true, {}};
    // Only a missing If-None-Match brings If-Modified-Since into play; with tags that did not
    // match, the date is not consulted.
    case Cond::None:
      if (NotModifiedSince(r, modTime)) {
        WriteNotModified(w);
        return {true, {}};
      }
      break;
    case Cond::True:
      break;
  }
  PreconditionOutcome out;
  out.Range = std::string(r.Header.Get("Range"));
  // Only False drops the range, so without If-Range it is kept.
  if (!out.Range.empty() && checkIfRange(w, r, modTime) == Cond::False) out.Range.clear();
  return out;
}

}  // namespace tidewell::web
