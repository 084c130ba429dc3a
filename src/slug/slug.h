// Slugs: the URL-safe names of projects and tags, and the character rule that
// storage path segments share with them.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::slug {

// The slug of a name: lower-cased (simple Unicode mapping) and trimmed, every
// run of code points that are not letters (category L) or decimal digits (Nd)
// made one "-", with no "-" at either end. "Hello, World!" gives "hello-world",
// "Über Café 2" gives "über-café-2"; a name without letters or digits gives "".
// Invalid UTF-8 bytes count as U+FFFD, which is neither letter nor digit.
[[nodiscard]] std::string Make(std::string_view text);

// The walk behind Make: lower-cases and trims text, then appends letters,
// digits and the ASCII bytes in keep as they are, and one "-" for each run of
// other code points (none before the first appended code point). Nothing is
// removed from the ends beyond white space.
[[nodiscard]] std::string Fold(std::string_view text, std::string_view keep);

// True for Unicode letters (category L) and decimal digits (Nd).
[[nodiscard]] bool IsLetterOrDigit(char32_t rune);

}  // namespace tidewell::slug
