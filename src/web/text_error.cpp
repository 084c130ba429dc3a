/*
 * Headers are set before WriteHeader sends the status, and the body follows; NotFound lets the
 * request's own tree answer first and falls back to TextError.
 */
#include "web/text_error.h"

namespace tidewell::web {

void TextError(Response& w, int status, std::string_view message) {
  Headers& h = w.Header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

void NotFound(Response& w, Request& r) {
  if (const TreeNotFound* tree = r.Value<TreeNotFound>(); tree && tree->Answer) return (*tree->Answer)(w, r);
  TextError(w, 404, "404 page not found");
}

}  // namespace tidewell::web
