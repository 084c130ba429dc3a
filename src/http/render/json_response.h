// JSON answers of the HTTP interface, written with the encoding of json_encode.h,
// and the timestamp format of API payloads.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "http/render/json_encode.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

// Answers r with status and the encoded value as "application/json; charset=utf-8".
// A value that cannot be encoded gives 500 "json encoding failed" instead, its
// cause logged to logger (logServerError).
void writeJSON(web::Response& w, const web::Request& r, const base::Logger& logger, int status,
               const nlohmann::ordered_json& value);
void writeJSON(web::Response& w, const web::Request& r, const base::Logger& logger, int status,
               const nlohmann::json& value);
// Answers with text that EncodeJSON produced earlier (for documents that never change).
void writeEncodedJSON(web::Response& w, int status, std::string encoded);
// Answers with status and the client API's error document {"error": message},
// which always encodes.
void writeJSONError(web::Response& w, int status, std::string_view message);

// RFC 3339 in UTC with "Z"; the fraction of a second only when it is not zero,
// without trailing zeros: "2026-03-01T09:05:07Z", "2026-03-01T09:05:07.25Z".
// For points in time in API payloads. base::Time converts implicitly.
[[nodiscard]] std::string FormatRFC3339(std::chrono::sys_time<std::chrono::nanoseconds> t);

}  // namespace tidewell::http
