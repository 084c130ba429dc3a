// The authenticated key of one request, and its slot among the request's
// values. Kept free of HTTP types: any base::ValueCarrier (web::Request is
// one) will do.
#pragma once

#include <optional>

#include "base/values.h"
#include "db/records.h"

namespace tidewell::apikeys {

// The key that authenticated the request; a copy owned by the request.
struct AuthState {
  db::APIKey APIKey;
};

// The slot's own type, so that a bare AuthState (or anything else) stored on
// the request by other code is not mistaken for the authenticated key.
struct contextKey {
  AuthState State;
};

// Puts a copy of state into the request's slot; nothing changes without a state.
template <base::ValueCarrier<contextKey> C>
void NewContext(C& values, const std::optional<AuthState>& state) {
  if (state) values.SetValue(contextKey{*state});
}

// A copy of the request's authenticated key, or nothing when none was stored.
template <base::ValueCarrier<contextKey> C>
[[nodiscard]] std::optional<AuthState> FromContext(const C& values) {
  const contextKey* slot = values.template Value<contextKey>();
  if (slot == nullptr) return std::nullopt;
  return slot->State;
}

}  // namespace tidewell::apikeys
