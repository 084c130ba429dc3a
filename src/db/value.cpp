/*
 * Turns a time into text when the argument is built, so Value needs no time alternative.
 */
#include "db/value.h"

#include "base/timestamp.h"

namespace tidewell::db {

Arg::Arg(base::Time t) : value_(base::formatTimestamp(t)) {}

}  // namespace tidewell::db
