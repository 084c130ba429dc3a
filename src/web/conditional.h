// Conditional requests (If-Match, If-Unmodified-Since, If-None-Match,
// If-Modified-Since, If-Range) against a representation's preset ETag response
// header and its modification time.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::web {

// True for a time that stands for "unknown": the zero Time (the Unix epoch).
[[nodiscard]] bool IsZeroTime(base::Time t);

// Sets Last-Modified to modTime unless it is unknown.
void SetLastModified(Response& w, base::Time modTime);

// Answers 304 without the Content-Type, Content-Length and Content-Encoding
// headers, and without Last-Modified when an ETag is set.
void WriteNotModified(Response& w);

// True when a GET or HEAD carries an If-Modified-Since that modTime (in whole
// seconds) is not later than.
[[nodiscard]] bool NotModifiedSince(const Request& r, base::Time modTime);

struct PreconditionOutcome {
  bool Answered = false;  // a 412 or 304 has been written; send nothing more
  std::string Range;      // the Range header to honour; "" when absent or when If-Range failed
};

// Evaluates the preconditions in the order HTTP prescribes: a failed If-Match
// (or, without it, If-Unmodified-Since) answers 412; a matching If-None-Match
// answers 304 for GET and HEAD and 412 otherwise; without If-None-Match, an
// unmodified If-Modified-Since answers 304.
[[nodiscard]] PreconditionOutcome CheckPreconditions(Response& w, const Request& r, base::Time modTime);

// True when r carries an If-None-Match that etag (a quoted entity tag)
// matches: "*", or a member of its lists by weak comparison, every
// If-None-Match field of the request counting.
[[nodiscard]] bool IfNoneMatch(const Request& r, std::string_view etag);

// For answers that are tagged before they are built: sets the ETag header
// and, for a GET or HEAD whose If-None-Match matches it, answers 304
// (WriteNotModified) and returns true; the caller then sends nothing more.
[[nodiscard]] bool AnswerNotModified(Response& w, const Request& r, std::string_view etag);

}  // namespace tidewell::web
