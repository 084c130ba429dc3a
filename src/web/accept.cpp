/*
 * Decides whether an Accept header favours one media type. Each comma-separated entry is cut at
 * its first semicolon into a type and parameters, and the q value is read from the latter. The
 * best quality of the wanted type and the best of all other entries are gathered in one pass and
 * compared at the end, so the order of entries does not matter.
 */
#include "web/accept.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "base/text.h"

namespace tidewell::web {
namespace {

// The q parameter of one entry's parameters: 1 when absent, none when it is
// not a number from 0 to 1.
std::optional<double> quality(std::string_view params) {
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    std::string_view param = base::TrimSpace(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    const std::size_t eq = param.find('=');
    // Parameters such as charset=utf-8 are passed over, and the first q found decides.
    if (eq == std::string_view::npos || base::AsciiLower(base::TrimSpace(param.substr(0, eq))) != "q") continue;
    const std::string_view text = base::TrimSpace(param.substr(eq + 1));
    double q = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q);
    // The number must fill the whole value, so "0.5x" is refused although its start parses.
    if (ec != std::errc{} || end != text.data() + text.size() || q < 0 || q > 1) return std::nullopt;
    return q;
  }
  return 1.0;
}

}  // namespace

bool AcceptPrefers(std::string_view accept, std::string_view mediaType) {
  const std::string wanted = base::AsciiLower(mediaType);
  double wantedQ = 0;
  double bestOther = 0;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const std::string_view entry = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    const std::size_t semi = entry.find(';');
    const std::string type = base::AsciiLower(base::TrimSpace(entry.substr(0, semi)));
    if (type.empty()) continue;
    // An unusable quality counts as 0, so such an entry can neither win nor outrank another.
    const double q = quality(semi == std::string_view::npos ? std::string_view{} : entry.substr(semi + 1)).value_or(0);
    if (type == wanted) {
      wantedQ = std::max(wantedQ, q);
    } else {
      bestOther = std::max(bestOther, q);
    }
  }
  return wantedQ > 0 && wantedQ >= bestOther;
}

}  // namespace tidewell::web
