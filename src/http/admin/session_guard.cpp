// The session guard and the role check of the admin tree.
#include "auth/roles.h"
#include "auth/session_state.h"
#include "http/admin/access.h"
#include "http/admin/auth_paths.h"
#include "http/admin/csrf.h"
#include "web/cookies.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {

web::Handler AdminAccess::requireAuthenticatedSession(web::Handler next) const {
  return [this, next = std::move(next)](web::Response& w, web::Request& r) {
    if (auto cookie = r.Cookie(auth.SessionCookieName())) {
      auto state = auth.LoadSession(r.Ctx, *cookie);
      if (state) {
        // Stored before next runs, since requireRole and the handlers behind it read the session
        // from the request.
        auth::NewContext(r, std::move(*state));
        return next(w, r);
      }
      // A failed lookup is not an ended session: it answers through serverError and leaves the
      // cookie alone, while an unauthenticated one clears the cookie and falls through to the
      // login redirect.
      if (!base::Is(state.error(), auth::ErrUnauthenticated)) {
        return pages.serverError(w, r, "session lookup failed", state.error());
      }
      web::SetCookie(w, sessionCookie(auth.ClearSessionCookie()));
    }
    web::Redirect(w, r, loginRedirectPath(r.Target), 303);
  };
}

web::Middleware AdminAccess::requireRole(db::UserRole requiredRole) const {
  return [requiredRole = std::move(requiredRole)](web::Handler next) -> web::Handler {
    return [requiredRole, next = std::move(next)](web::Response& w, web::Request& r) {
      // Relies on requireAuthenticatedSession having run first, as that puts the state there;
      // without a state the answer is 401, even if the request carries a session cookie.
      const auth::SessionState* state = auth::FromContext(r);
      if (state == nullptr) return web::TextError(w, 401, "authentication required");
      if (!auth::RoleAllowed(state->User.Role, requiredRole)) return web::TextError(w, 403, "forbidden");
      next(w, r);
    };
  };
}

}  // namespace tidewell::http
