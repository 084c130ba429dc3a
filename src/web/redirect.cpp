#include "web/redirect.h"

#include <cctype>
#include <string>

#include "base/codec.h"
#include "base/markup_escape.h"
#include "base/path.h"
#include "web/status_text.h"
#include "web/url_path.h"

namespace tidewell::web {
namespace {

// Whether url is a reference that a URL parser accepts and that names
// neither a scheme nor a host: only those are resolved against the request.
bool localReference(std::string_view url) {
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  const std::string_view path = url.substr(0, url.find_first_of("?#"));
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && !base::IsPercentEscape(path, i)) return false;
  }
  // A scheme is a letter followed by letters, digits, '+', '-' or '.' up to a colon.
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') return false;  // a scheme, or a colon that no parser accepts here
    break;
  }
  if (url.starts_with("//")) return url.size() == 2 || url[2] == '/';  // an authority with a host
  if (!url.starts_with("/")) {
    const std::string_view first = path.substr(0, path.find('/'));
    if (first.find(':') != std::string_view::npos) return false;
  }
  return true;
}

std::string resolve(std::string_view requestPath, std::string_view url) {
  std::string target;
  if (url.empty() || url.front() != '/') {
    if (requestPath.empty()) requestPath = "/";
    target = std::string(requestPath.substr(0, requestPath.rfind('/') + 1));
  }
  target += url;
  std::string query;
  if (const std::size_t q = target.find('?'); q != std::string::npos) {
    query = target.substr(q);
    target.resize(q);
  }
  const bool trailing = target.ends_with('/');
  target = base::CleanPath(target);
  if (trailing && !target.ends_with('/')) target += '/';
  return target + query;
}

}  // namespace

std::string RedirectTarget(std::string_view requestPath, std::string_view url) {
  return localReference(url) ? resolve(requestPath, url) : std::string(url);
}

void Redirect(Response& w, const Request& r, std::string_view url, int status) {
  const std::string target = RedirectTarget(r.Path, url);
  const bool hadType = w.Header().Has("Content-Type");
  w.Header().Set("Location", base::PercentEncode(target, base::kNonASCIIEncoding));
  if (!hadType && (r.Method == "GET" || r.Method == "HEAD")) {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (!hadType && r.Method == "GET") {
    w.Write("<a href=\"" + base::EscapeMarkup(target) + "\">" + std::string(StatusText(status)) + "</a>.\n\n");
  }
}

}  // namespace tidewell::web
