/*
 * Turns role texts into ranks and admits by comparing the ranks.
 */
#include "auth/roles.h"

namespace tidewell::auth {
namespace {

int roleLevel(const db::UserRole& role) {
  if (role.Value == db::UserRole::Viewer) return 1;
  if (role.Value == db::UserRole::Editor) return 2;
  if (role.Value == db::UserRole::Admin) return 3;
  return 0;
}

}  // namespace

bool RoleAllowed(const db::UserRole& actualRole, const db::UserRole& requiredRole) {
  const int required = roleLevel(requiredRole);
  // Without the first test, two unknown roles would compare as 0 >= 0 and pass.
  return required > 0 && roleLevel(actualRole) >= required;
}

}  // namespace tidewell::auth
