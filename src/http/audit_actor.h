// Who acts in a request, as the audit trail records it.
#pragma once

#include "audit/trail.h"
#include "web/request.h"

namespace tidewell::http {

// The signed-in user of the request, else its authenticated API key, else
// nobody; always with the client's address (clientIP).
[[nodiscard]] audit::Actor auditActor(const web::Request& r);

}  // namespace tidewell::http
