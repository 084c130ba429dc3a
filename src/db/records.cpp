/*
 * Classifies scope modes by exact text, so an unknown mode uses neither rule kind, and tests key
 * expiry.
 */
#include "db/records.h"

namespace tidewell::db {

bool ScopeMode::Valid() const {
  return Value == AllProjects || Value == ProjectAllowList || Value == ProjectDenyList || Value == TagAllowList ||
         Value == TagDenyList;
}

bool ScopeMode::UsesProjectRules() const { return Value == ProjectAllowList || Value == ProjectDenyList; }

bool ScopeMode::UsesTagRules() const { return Value == TagAllowList || Value == TagDenyList; }

// Without an expiry the first operand is false and nothing is dereferenced.
bool APIKey::Expired(base::Time now) const { return ExpiresAt && *ExpiresAt <= now; }

}  // namespace tidewell::db
