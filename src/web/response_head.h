// Internal to the server: the status line and header block of an answer,
// following the rules HTTP clients expect (Date, Content-Length, sniffed
// Content-Type, no body for HEAD, 1xx, 204 and 304).
#pragma once

#include <string>
#include <string_view>

#include "web/response.h"

namespace tidewell::web::detail {

struct AnswerFraming {
  bool Head = false;         // the request was HEAD: headers only
  int VersionMinor = 1;      // of the request; HTTP/1.0 requests get HTTP/1.0 answers
  bool Close = false;        // the connection closes after this answer
  bool KeepAlive10 = false;  // an HTTP/1.0 client asked for keep-alive and gets it
};

struct AnswerHead {
  std::string Text;  // status line, fields and the blank line
  bool SendBody = false;
};

// The head for what the handler left in response (status 0 counts as 200).
[[nodiscard]] AnswerHead FormatAnswerHead(const Response& response, const AnswerFraming& framing);

// The current time as an HTTP date, "Mon, 02 Jan 2006 15:04:05 GMT" (cached per second).
[[nodiscard]] std::string_view HTTPDateNow();

}  // namespace tidewell::web::detail
