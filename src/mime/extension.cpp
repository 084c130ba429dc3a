/*
 * Finds a media type by binary search in a table fixed at compile time. The extension is
 * lower-cased first, and an unknown one gives an empty string.
 */
#include "mime/extension.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace tidewell::mime {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by extension for binary search.
constexpr auto kTypes = std::to_array<Entry>({
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
});

// An entry added out of order stops the build; otherwise the search could miss entries that are
// there. A prefix sorts first, so .woff stands before .woff2.
static_assert(std::ranges::is_sorted(kTypes, {}, &Entry::first));

}  // namespace

std::string TypeByExtension(std::string_view extension) {
  // The table holds lower-case keys only, so .CSS has to become .css to be found.
  const std::string key = base::AsciiLower(extension);
  const auto* it = std::ranges::lower_bound(kTypes, std::string_view(key), {}, &Entry::first);
  // The search returns the first entry not below the key, which need not be equal: .jpe lands on
  // .jpeg and must still count as unknown.
  if (it == kTypes.end() || it->first != key) return "";
  return std::string(it->second);
}

}  // namespace tidewell::mime
