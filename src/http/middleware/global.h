// The global middleware every request passes, outermost first: request id,
// real client address (when proxy headers are trusted), request log, panic
// recovery, trailing-slash stripping; the security headers follow (security.h).
#pragma once

#include <string>

#include "base/log.h"
#include "web/handler.h"

namespace tidewell::http {

// The request's id, carried as a request value for the request log.
struct RequestID {
  std::string Value;
};

// Takes X-Request-Id when sent, otherwise "<host>/<10 random chars>-<counter of at least six digits>".
[[nodiscard]] web::Handler requestID(web::Handler next);

// Replaces the remote address with the first present, non-empty of True-Client-IP,
// X-Real-IP and X-Forwarded-For (its first element) when that is an IP address.
[[nodiscard]] web::Handler realIP(web::Handler next);

// One "request completed" record per request, after the handler returns.
[[nodiscard]] web::Middleware requestLogger(const base::Logger& logger);

// Turns an exception escaping the handler into a 500 with an empty body, a
// stack trace on standard error and an error record "handler failed" in
// logger (logServerError); an abandoned response passes through.
[[nodiscard]] web::Middleware recoverer(const base::Logger& logger);

// Routes "/a/b/" as "/a/b" without changing the request's own path.
[[nodiscard]] web::Handler stripSlashes(web::Handler next);

}  // namespace tidewell::http
