/*
 * Turns failed lookups into JSON error answers. Errors that base::Is recognises get a 404 or 400
 * with a fixed text and are not logged here; everything else ends in apiServerError, which logs
 * the cause and answers 500.
 */
#include "http/api/errors.h"

#include "db/errors.h"
#include "http/render/json_response.h"
#include "http/server_error.h"

namespace tidewell::http {

const base::Error errInvalidReleaseID = base::Error::Sentinel("invalid release id");

void apiServerError(const base::Logger& logger, web::Response& w, const web::Request& r, std::string_view message,
                    const base::Error& cause) {
  // The cause goes to the log alone and the client is sent message as it stands, so message must
  // hold no internal detail.
  logServerError(logger, r, message, cause);
  writeJSONError(w, 500, message);
}

void writeClientResourceError(web::Response& w, const web::Request& r, const base::Logger& logger,
                              const base::Error* err, std::string_view fallback) {
  if (err == nullptr) return;
  if (base::Is(*err, db::ErrNotFound)) return writeJSONError(w, 404, "resource not found");
  if (base::Is(*err, errInvalidReleaseID)) return writeJSONError(w, 400, "invalid release id");
  apiServerError(logger, w, r, fallback, *err);
}

void writeProjectLookupError(web::Response& w, const web::Request& r, const base::Logger& logger,
                             const base::Error& err) {
  if (base::Is(err, db::ErrNotFound)) return writeJSONError(w, 404, "project not found");
  apiServerError(logger, w, r, "project lookup failed", err);
}

}  // namespace tidewell::http
