// The signed-in operator of one request, carried with the request. Kept free
// of HTTP types: any base::ValueCarrier (web::Request is one) will do.
#pragma once

#include "base/values.h"
#include "db/records.h"

namespace tidewell::auth {

// Copies owned by the request.
struct SessionState {
  db::User User;
  db::Session Session;
};

// The slot's own type, so that a bare SessionState stored on the request by
// other code is not mistaken for the signed-in operator.
struct sessionSlot {
  SessionState State;
};

// Stores state with the request, replacing an earlier one.
template <base::ValueCarrier<sessionSlot> C>
void NewContext(C& values, SessionState state) {
  values.SetValue(sessionSlot{std::move(state)});
}

// The state stored with the request, if any.
template <base::ValueCarrier<sessionSlot> C>
[[nodiscard]] const SessionState* FromContext(const C& values) {
  const sessionSlot* slot = values.template Value<sessionSlot>();
  return slot == nullptr ? nullptr : &slot->State;
}

}  // namespace tidewell::auth
