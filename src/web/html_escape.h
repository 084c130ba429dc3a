// Escaping of text for HTML content and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::web {

// The text with & < > " ' replaced by &amp; &lt; &gt; &#34; &#39;.
[[nodiscard]] std::string HTMLEscape(std::string_view text);

}  // namespace tidewell::web
