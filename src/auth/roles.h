// The order of operator roles: viewer < editor < admin.
#pragma once

#include "db/records.h"

namespace tidewell::auth {

// True when requiredRole is one of the three roles and actualRole is at least
// as high. Unknown texts (case matters) rank below every role, so an unknown
// required role admits nobody.
[[nodiscard]] bool RoleAllowed(const db::UserRole& actualRole, const db::UserRole& requiredRole);

}  // namespace tidewell::auth
