// The limits of a release upload request, the same for the admin form and the
// client API.
#pragma once

#include <cstdint>

namespace tidewell::http {

// Multipart parts up to this many bytes in all stay in memory; larger file parts are spooled.
inline constexpr std::int64_t kMultipartMemoryBytes = 16 << 20;

// MaxUploadBytes plus 1 MiB for the other fields and the framing; a negative
// sum, or one past the 64-bit range, is 0.
[[nodiscard]] std::int64_t maxUploadRequestLimit(std::int64_t maxUploadBytes);

}  // namespace tidewell::http
