#include "web/url.h"

#include "base/text.h"

namespace tidewell::web {

namespace {

enum class Mode { Path, Query };

base::Result<std::string> unescape(std::string_view text, Mode mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int hi = i + 1 < text.size() ? base::HexDigitValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? base::HexDigitValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return base::Fail("invalid URL escape " + base::Quote(text.substr(i, 3)));
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && mode == Mode::Query) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> PathUnescape(std::string_view text) { return unescape(text, Mode::Path); }

base::Result<std::string> QueryUnescape(std::string_view text) { return unescape(text, Mode::Query); }

base::Result<void> ParseQuery(std::string_view text, FormValues& values) {
  base::Result<void> first;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {
      if (first) first = base::Fail("invalid semicolon separator in query");
      continue;
    }
    const std::size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) {
      if (first) first = base::Fail(key ? value.error() : key.error());
      continue;
    }
    values[*std::move(key)].push_back(*std::move(value));
  }
  return first;
}

}  // namespace tidewell::web
