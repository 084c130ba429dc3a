#include "http/render/json_response.h"

#include <cstdio>

#include "http/server_error.h"
#include "web/text_error.h"

namespace tidewell::http {
namespace {

template <class Json>
void write(web::Response& w, const web::Request& r, const base::Logger& logger, int status, const Json& value) {
  auto text = EncodeJSON(value);
  if (!text) {
    logServerError(logger, r, "json encoding failed", text.error());
    web::TextError(w, 500, "json encoding failed");
    return;
  }
  writeEncodedJSON(w, status, *text);
}

}  // namespace

void writeEncodedJSON(web::Response& w, int status, std::string_view encoded) {
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.WriteHeader(status);
  w.Write(encoded);
}

void writeJSONError(web::Response& w, int status, std::string_view message) {
  // Built here rather than through encode(): a lone string member cannot fail.
  std::string text = "{\"error\":";
  AppendJSONString(text, message);
  text += "}\n";
  writeEncodedJSON(w, status, text);
}

void writeJSON(web::Response& w, const web::Request& r, const base::Logger& logger, int status,
               const nlohmann::ordered_json& value) {
  write(w, r, logger, status, value);
}
void writeJSON(web::Response& w, const web::Request& r, const base::Logger& logger, int status,
               const nlohmann::json& value) {
  write(w, r, logger, status, value);
}

std::string FormatRFC3339(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (const auto nanos = hms.subseconds().count(); nanos != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string_view fraction(buf, static_cast<std::size_t>(n));
    while (fraction.back() == '0') fraction.remove_suffix(1);
    out += fraction;
  }
  out += 'Z';
  return out;
}

}  // namespace tidewell::http
