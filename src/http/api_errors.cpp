/*
 * Maps a failed lookup's error to a status and a message, and writes them as one JSON answer; the
 * error's own text never reaches the client.
 */
#include "http/api_errors.h"

#include "db/errors.h"
#include "http/json_response.h"

namespace tidewell::http {

const base::Error errInvalidReleaseID = base::Error::Sentinel("invalid release id");

void writeClientResourceError(web::Response& w, const base::Error* err, std::string_view fallback) {
  if (err == nullptr) return;
  // Defaults for an error that matches neither branch below.
  int status = 500;
  std::string_view message = fallback;
  if (base::Is(*err, db::ErrNotFound)) {
    status = 404;
    message = "resource not found";
  } else if (base::Is(*err, errInvalidReleaseID)) {
    status = 400;
    message = "invalid release id";
  }
  writeJSONError(w, status, message);
}

}  // namespace tidewell::http
