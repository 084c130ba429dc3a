// The signed-in operator of one request, carried with the request.
#pragma once

#include <optional>

#include "db/records.h"
#include "web/request.h"

namespace tidewell::auth {

// Copies owned by the request.
struct SessionState {
  db::User User;
  db::Session Session;
};

// Stores state with the request, replacing an earlier one.
void NewContext(web::Request& r, SessionState state);

// The state stored with the request, if any.
[[nodiscard]] const SessionState* FromContext(const web::Request& r);

}  // namespace tidewell::auth
