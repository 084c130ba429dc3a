// Escaping of text for HTML and XML content and attribute values: numeric
// references, which both languages read alike.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::base {

// The text with & < > " ' replaced by &amp; &lt; &gt; &#34; &#39;.
[[nodiscard]] std::string EscapeMarkup(std::string_view text);

}  // namespace tidewell::base
