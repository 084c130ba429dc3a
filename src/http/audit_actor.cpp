/*
 * Reads the sign-in or key state that the request holds, so it must run after the guards have
 * stored it; before that the actor has only an address.
 */
#include "http/audit_actor.h"

#include "apikeys/auth_state.h"
#include "audit/events.h"
#include "auth/session_state.h"
#include "http/middleware/client_ip.h"

namespace tidewell::http {

audit::Actor auditActor(const web::Request& r) {
  if (const auth::SessionState* session = auth::FromContext(r)) return audit::UserActor(session->User, clientIP(r));
  if (const auto key = apikeys::FromContext(r)) return audit::KeyActor(key->APIKey, clientIP(r));
  return audit::Actor{.ClientAddr = clientIP(r)};
}

}  // namespace tidewell::http
