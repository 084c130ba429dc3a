/*
 * Guards admin handlers by comparing a token kept in a cookie with the copy a request sends back.
 * The wrapper that adminCSRF returns takes the token from a usable cookie or has issueCSRFCookie
 * make one, stores it in the request, and then checks the methods that requiresCSRFProtection
 * names. The wrapped handler runs once that check has passed or was not needed. The session and
 * CSRF cookies are both built by adminCookie, which fixes path and HttpOnly, and differ in
 * SameSite.
 */
#include "http/admin/csrf.h"

#include "base/text.h"
#include "http/admin/access.h"
#include "http/server_error.h"

namespace tidewell::http {
namespace {

// 32 bytes are 256 bits, which at 6 bits a character make 43 characters without padding, so an
// issued token passes the minimum of 32 when it comes back.
constexpr std::size_t kCSRFTokenBytes = 32;
constexpr std::size_t kMinCSRFTokenChars = 32;

// A body that cannot be read fails the check; one the client stopped sending
// is logged as the client's doing.
void refuseUnreadable(const AdminPages& pages, web::Response& w, const web::Request& r, const base::Error& err) {
  if (clientGone(err)) logClientAbort(pages.logger, r, err);
  pages.refuse(w, r, kCSRFRefusal);
}

}  // namespace

bool requiresCSRFProtection(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "TRACE" && method != "OPTIONS";
}

bool validCSRFCookieToken(std::string_view value) { return base::TrimSpace(value).size() >= kMinCSRFTokenChars; }

base::Result<std::string> generateCSRFToken(base::RandomSource& random) {
  auto bytes = base::RandomBytes(random, kCSRFTokenBytes);
  if (!bytes) return base::Fail("generate csrf token", bytes);
  return base::Base64URLEncode(*bytes);
}

web::Cookie adminCookie(const auth::Cookie& cookie, web::SameSiteMode sameSite) {
  return web::Cookie{.Name = cookie.Name,
                     .Value = cookie.Value,
                     .Path = "/admin",
                     .Expires = cookie.Expires,
                     .MaxAge = cookie.MaxAge,
                     .HttpOnly = true,
                     .Secure = cookie.Secure,
                     .SameSite = sameSite};
}

web::Cookie sessionCookie(const auth::Cookie& cookie) { return adminCookie(cookie, web::SameSiteMode::Lax); }

web::Cookie csrfCookie(const config::Config& cfg, std::string token) {
  return adminCookie({.Name = cfg.CSRFCookieName, .Value = std::move(token), .Secure = cfg.SecureCookies},
                     web::SameSiteMode::Strict);
}

// Name and path must match those of csrfCookie, since a browser replaces a cookie by name, domain
// and path.
web::Cookie clearCSRFCookie(const config::Config& cfg) {
  return adminCookie(
      {.Name = cfg.CSRFCookieName, .Value = "", .Expires = base::Time{}, .MaxAge = -1, .Secure = cfg.SecureCookies},
      web::SameSiteMode::Strict);
}

base::Result<std::string> AdminAccess::issueCSRFCookie(web::Response& w) const {
  auto token = generateCSRFToken(auth.Random());
  if (!token) return token;
  web::SetCookie(w, csrfCookie(config, *token));
  return token;
}

// The returned handler keeps the this pointer, so the AdminAccess must outlive it.
web::Handler AdminAccess::adminCSRF(web::Handler next) const {
  return [this, next = std::move(next)](web::Response& w, web::Request& r) {
    std::string expected;
    if (auto cookie = r.Cookie(config.CSRFCookieName); cookie && validCSRFCookieToken(*cookie)) {
      expected = std::move(*cookie);
    } else {
      auto issued = issueCSRFCookie(w);
      if (!issued) return pages.serverError(w, r, "csrf setup failed", issued.error());
      expected = std::move(*issued);
    }
    // Stored before the check and whatever the method, so that a page served to a GET can carry
    // the token in its form.
    r.SetValue(csrfTokenContextKey{expected});

    if (requiresCSRFProtection(r.Method)) {
      std::string submitted(base::TrimSpace(r.Header.Get("X-CSRF-Token")));
      // A token in the header settles the check without parsing the body here.
      if (submitted.empty()) {
        const std::string contentType = base::AsciiLower(base::TrimSpace(r.Header.Get("Content-Type")));
        if (contentType.starts_with("multipart/form-data")) {
          // Only a signed-in operator may make the server read (and spool) an upload-sized body.
          const auto session = r.Cookie(auth.SessionCookieName());
          const bool live = session && auth.HasLiveSession(r.Ctx, *session);
          r.LimitBody(live ? maxUploadRequestLimit(config.MaxUploadBytes) : kAnonymousMultipartBytes);
          if (auto parsed = r.ParseMultipartForm(kMultipartMemoryBytes); !parsed) {
            return refuseUnreadable(pages, w, r, parsed.error());
          }
        } else if (auto parsed = r.ParseForm(); !parsed) {
          return refuseUnreadable(pages, w, r, parsed.error());
        }
        submitted = base::TrimSpace(r.FormValue("csrf_token"));
      }
      // An empty submission cannot match, as expected has at least 32 characters. The comparison
      // takes constant time so that its duration does not tell how much of a guess was right.
      if (!base::ConstantTimeEqual(submitted, expected)) return pages.refuse(w, r, kCSRFRefusal);
    }
    next(w, r);
  };
}

}  // namespace tidewell::http
