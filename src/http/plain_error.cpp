/*
 * Sets both headers before WriteHeader and then writes the body, so one call gives the whole
 * answer.
 */
#include "http/plain_error.h"

#include <string>

namespace tidewell::http {

void writePlainError(web::Response& w, int status, std::string_view message) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(std::string(message) + "\n");
}

}  // namespace tidewell::http
