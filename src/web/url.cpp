/*
 * Decoding goes through base::PercentDecode; ParseQuery splits at '&' and '=' before it decodes,
 * so %26 or %3D stays inside its key or value.
 */
#include "web/url.h"

#include "base/codec.h"

namespace tidewell::web {

base::Result<std::string> PathUnescape(std::string_view text) { return base::PercentDecode(text); }

base::Result<std::string> QueryUnescape(std::string_view text) {
  return base::PercentDecode(text, base::PlusSign::Space);
}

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
    // A pair without '=' is a key with an empty value.
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A bad pair is skipped and the loop goes on; when both halves fail, the key's error is the
    // one reported.
    if (!key || !value) {
      if (first) first = base::Fail(key ? value.error() : key.error());
      continue;
    }
    values[*std::move(key)].push_back(*std::move(value));
  }
  return first;
}

}  // namespace tidewell::web
