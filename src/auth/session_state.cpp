#include "auth/session_state.h"

namespace tidewell::auth {
namespace {

// The request slot is keyed by type; a private type means only this file can fill it.
struct contextKey {
  SessionState State;
};

}  // namespace

void NewContext(web::Request& r, SessionState state) { r.SetValue(contextKey{std::move(state)}); }

const SessionState* FromContext(const web::Request& r) {
  const contextKey* slot = r.Value<contextKey>();
  return slot == nullptr ? nullptr : &slot->State;
}

}  // namespace tidewell::auth
