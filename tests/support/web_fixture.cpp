/*
 * Splits a target string into request fields, and walks a response's pieces either to join their
 * bytes or to check their kind.
 */
#include "support/web_fixture.h"

#include <unistd.h>

#include <stdexcept>

namespace tidewell::testing {

web::Request MakeRequest(std::string_view method, std::string_view target) {
  web::Request r;
  r.Method = std::string(method);
  r.Target = std::string(target);
  const std::size_t q = target.find('?');
  // For "/a?x=1", q is 2, so Path is "/a" and RawQuery is "x=1"; without '?', q is npos and substr
  // takes the whole target.
  r.Path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.RawQuery = std::string(target.substr(q + 1));
  r.RoutePath = r.Path;
  return r;
}

std::string BodyOf(const web::Response& w) {
  std::string out;
  for (const web::Response::Piece& piece : w.Body()) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      out += *text;
      continue;
    }
    const auto& range = std::get<web::FileRange>(piece);
    std::string buf(static_cast<std::size_t>(range.Length), '\0');
    // pread takes its own offset and leaves the descriptor's position alone; a range reaching past
    // the end of the file gives a short count and throws.
    const ssize_t n = ::pread(range.File->Fd(), buf.data(), buf.size(), range.Offset);
    if (n != static_cast<ssize_t>(buf.size())) throw std::runtime_error("short read of a file range");
    out += buf;
  }
  return out;
}

bool BodyAllFileRanges(const web::Response& w) {
  for (const web::Response::Piece& piece : w.Body()) {
    if (!std::holds_alternative<web::FileRange>(piece)) return false;
  }
  return true;
}

}  // namespace tidewell::testing
