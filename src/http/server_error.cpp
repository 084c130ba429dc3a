/*
 * Logs failed requests with their request id, method and path, at error level for real failures
 * and as a warning when the client has left or the work was cancelled.
 */
#include "http/server_error.h"

#include <string>
#include <vector>

#include "base/context.h"
#include "http/middleware/global.h"

namespace tidewell::http {
namespace {

std::string requestIDOf(const web::Request& r) {
  // The id is missing when the requestID middleware has not run; the entry then has an empty one.
  const RequestID* id = r.Value<RequestID>();
  return id ? id->Value : std::string();
}

}  // namespace

bool clientGone(const base::Error& err) {
  return base::Is(err, web::ErrClientGone) || base::Is(err, base::ErrCanceled);
}

void logClientAbort(const base::Logger& logger, const web::Request& r, const base::Error& err) {
  logger.Warn("client aborted request",
              {{"request_id", requestIDOf(r)}, {"method", r.Method}, {"path", r.Path}, {"error", err.Message()}});
}

void logServerError(const base::Logger& logger, const web::Request& r, std::string_view msg, const base::Error& cause,
                    std::initializer_list<base::LogAttr> extra) {
  // An abort is no server fault, so msg and extra are dropped here.
  if (clientGone(cause)) return logClientAbort(logger, r, cause);
  const std::string id = requestIDOf(r);
  std::vector<base::LogAttr> attrs{{"request_id", id}, {"method", r.Method}, {"path", r.Path}};
  attrs.insert(attrs.end(), extra.begin(), extra.end());
  attrs.push_back({"error", cause.Message()});
  logger.Log(base::LogLevel::Error, msg, attrs);
}

}  // namespace tidewell::http
