#include "http/upload_limits.h"

#include <limits>

namespace tidewell::http {

std::int64_t maxUploadRequestLimit(std::int64_t maxUploadBytes) {
  constexpr std::int64_t kExtra = 1 << 20;
  // A sum past the 64-bit range counts as 0, like a negative one.
  if (maxUploadBytes > std::numeric_limits<std::int64_t>::max() - kExtra) return 0;
  const std::int64_t sum = maxUploadBytes + kExtra;
  return sum < 0 ? 0 : sum;
}

}  // namespace tidewell::http
