// How the HTTP interface reports the requests it fails: one log record per
// 500 answer, with the request id and the cause, and never a secret.
#pragma once

#include <initializer_list>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "web/request.h"

namespace tidewell::http {

// True when err comes from the client going away mid-request: its body ended
// early (web::ErrClientGone), or its connection dropped, which cancels the
// request's context (base::ErrCanceled).
[[nodiscard]] bool clientGone(const base::Error& err);

// A warning "client aborted request" with r's request id, method and path and
// err's message as "error".
void logClientAbort(const base::Logger& logger, const web::Request& r, const base::Error& err);

// Why r is answered 500: an error record msg with r's request id, method and
// path, then extra, then cause's message as "error". Causes name the step that
// failed, never a password, token, cookie or key value (the query string is
// left out for the same reason). A cause for which clientGone holds goes to
// logClientAbort instead: the server did not fail.
void logServerError(const base::Logger& logger, const web::Request& r, std::string_view msg, const base::Error& cause,
                    std::initializer_list<base::LogAttr> extra = {});

}  // namespace tidewell::http
