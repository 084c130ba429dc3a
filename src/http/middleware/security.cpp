/*
 * Sets response headers for the site as a whole and for narrower groups of routes. Each middleware
 * writes its headers before calling the next handler, so they are in place whatever that handler
 * answers. The admin and protected API wrappers share the no-store and Vary helpers and differ
 * only in the request header their answers vary on.
 */
#include "http/middleware/security.h"

#include "base/text.h"

namespace tidewell::http {
namespace {

// base-uri, form-action and frame-ancestors do not fall back to default-src, so they have to be
// spelled out. Without 'unsafe-inline', browsers refuse inline scripts and styles.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'; img-src 'self' data:; "
    "object-src 'none'; script-src 'self'; style-src 'self'";
constexpr std::string_view kNoRobots = "noindex, nofollow";

}  // namespace

web::Middleware securityHeaders(const config::Config& cfg) {
  // Read once when the middleware is built; a later change to cfg has no effect.
  const bool hsts = cfg.SecureCookies;
  return [hsts](web::Handler next) -> web::Handler {
    return [hsts, next = std::move(next)](web::Response& w, web::Request& r) {
      web::Headers& h = w.Header();
      h.SetConstant("Content-Security-Policy", kContentSecurityPolicy);
      h.SetConstant("Cross-Origin-Opener-Policy", "same-origin");
      h.SetConstant("Cross-Origin-Resource-Policy", "same-origin");
      h.SetConstant("Permissions-Policy", "camera=(), geolocation=(), microphone=()");
      h.SetConstant("Referrer-Policy", "no-referrer");
      h.SetConstant("X-Content-Type-Options", "nosniff");
      h.SetConstant("X-Frame-Options", "DENY");
      // 31536000 seconds is 365 days. Browsers remember it that long, so turning the setting off
      // does not release them at once.
      if (hsts) h.SetConstant("Strict-Transport-Security", "max-age=31536000");
      next(w, r);
    };
  };
}

void applyNoStoreHeaders(web::Response& w) {
  w.Header().SetConstant("Cache-Control", "no-store, private, max-age=0");
  w.Header().SetConstant("Pragma", "no-cache");
  w.Header().SetConstant("Expires", "0");
}

// Adds value unless some Vary line already lists it, ignoring case. With "Accept, Cookie" and
// "cookie", the first pass compares "Accept", cuts through the comma, then matches "Cookie" and
// returns.
void addVaryHeader(web::Response& w, std::string_view value) {
  value = base::TrimSpace(value);
  if (value.empty()) return;
  for (std::string_view line : w.Header().Values("Vary")) {
    while (true) {
      const std::size_t comma = line.find(',');
      if (base::EqualFold(base::TrimSpace(line.substr(0, comma)), value)) return;
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
  }
  w.Header().Add("Vary", value);
}

web::Handler adminResponseHeaders(web::Handler next) {
  return [next = std::move(next)](web::Response& w, web::Request& r) {
    applyNoStoreHeaders(w);
    addVaryHeader(w, "Cookie");
    w.Header().SetConstant("X-Robots-Tag", kNoRobots);
    next(w, r);
  };
}

web::Handler apiResponseHeaders(web::Handler next) {
  return [next = std::move(next)](web::Response& w, web::Request& r) {
    w.Header().SetConstant("X-Robots-Tag", kNoRobots);
    next(w, r);
  };
}

web::Handler protectedAPIResponseHeaders(web::Handler next) {
  return [next = std::move(next)](web::Response& w, web::Request& r) {
    applyNoStoreHeaders(w);
    addVaryHeader(w, "Authorization");
    w.Header().SetConstant("X-Robots-Tag", kNoRobots);
    next(w, r);
  };
}

}  // namespace tidewell::http
