/*
 * Defines the shared repository errors and classifies failed writes by the text of their message,
 * since a uniqueness violation is recognised by nothing else here.
 */
#include "db/errors.h"

#include "base/text.h"

namespace tidewell::db {

const base::Error ErrNotFound = base::Error::Sentinel("record not found");
const base::Error ErrConflict = base::Error::Sentinel("record conflict");

bool isUniqueConstraintError(const base::Error& err) {
  return base::AsciiLower(err.Message()).find("unique constraint failed") != std::string::npos;
}

base::Error conflictError(base::Error cause) { return base::Join(ErrConflict, std::move(cause)); }

base::Error writeError(std::string_view step, base::Error cause) {
  // Must be read before the next line moves cause away.
  const bool conflict = isUniqueConstraintError(cause);
  base::Error wrapped = base::Wrap(step, std::move(cause));
  return conflict ? conflictError(std::move(wrapped)) : wrapped;
}

}  // namespace tidewell::db
