// Shared steps of repository reads: one row by key, and every row of a list.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/errors.h"
#include "db/querier.h"

namespace tidewell::db {

// The record of a single-row look-up. No row gives ErrNotFound itself (not
// wrapped); any other failure is wrapped as "step: cause".
template <typename T>
[[nodiscard]] base::Result<T> lookupRow(base::Result<T> scanned, std::string_view step) {
  if (scanned) return scanned;
  if (base::Is(scanned.error(), ErrNoRows)) return base::Fail(ErrNotFound);
  return base::Fail(step, scanned);
}

// Every row of rows read with scan, in order; an empty list when there are
// none. A failure discards the rows read so far: "queryStep: %w" when the
// query failed, "rowStep: %w" for a row, "iterateStep: %w" when the iteration
// ended with an error. The result set is closed on every path.
template <typename Scan>
[[nodiscard]] auto readRows(base::Result<Rows> rows, Scan scan, std::string_view queryStep, std::string_view rowStep,
                            std::string_view iterateStep)
    -> base::Result<std::vector<typename std::invoke_result_t<Scan, Rows&>::value_type>> {
  using T = typename std::invoke_result_t<Scan, Rows&>::value_type;
  if (!rows) return base::Fail(queryStep, rows);
  std::vector<T> out;
  while (rows->Next()) {
    base::Result<T> item = scan(*rows);
    if (!item) return base::Fail(rowStep, item);
    out.push_back(std::move(*item));
  }
  if (auto ended = rows->Err(); !ended) return base::Fail(iterateStep, ended);
  return out;
}

}  // namespace tidewell::db
