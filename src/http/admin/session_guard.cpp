#include "auth/roles.h"
#include "auth/session_state.h"
#include "http/admin/auth_paths.h"
#include "http/admin/csrf.h"
#include "http/handler.h"
#include "web/cookies.h"
#include "web/redirect.h"
#include "web/text_error.h"

namespace tidewell::http {

web::Handler handler::requireAuthenticatedSession(web::Handler next) const {
  return [this, next = std::move(next)](web::Response& w, web::Request& r) {
    if (auto cookie = r.Cookie(auth.SessionCookieName())) {
      auto state = auth.LoadSession(r.Ctx, *cookie);
      if (state) {
        auth::NewContext(r, std::move(*state));
        next(w, r);
        return;
      }
      if (!base::Is(state.error(), auth::ErrUnauthenticated)) {
        serverError(w, r, "session lookup failed", state.error());
        return;
      }
      web::SetCookie(w, sessionCookie(auth.ClearSessionCookie()));
    }
    web::Redirect(w, r, loginRedirectPath(r.Target), 303);
  };
}

web::Middleware handler::requireRole(db::UserRole requiredRole) const {
  return [requiredRole = std::move(requiredRole)](web::Handler next) -> web::Handler {
    return [requiredRole, next = std::move(next)](web::Response& w, web::Request& r) {
      const auth::SessionState* state = auth::FromContext(r);
      if (state == nullptr) {
        web::TextError(w, 401, "authentication required");
        return;
      }
      if (!auth::RoleAllowed(state->User.Role, requiredRole)) {
        web::TextError(w, 403, "forbidden");
        return;
      }
      next(w, r);
    };
  };
}

std::optional<db::User> currentUser(const web::Request& r) {
  const auth::SessionState* state = auth::FromContext(r);
  if (state == nullptr) return std::nullopt;
  return state->User;
}

std::optional<std::int64_t> currentUserID(const web::Request& r) {
  const auth::SessionState* state = auth::FromContext(r);
  if (state == nullptr) return std::nullopt;
  return state->User.ID;
}

}  // namespace tidewell::http
