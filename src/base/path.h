// Lexical operations on slash-separated file paths; the file system is never consulted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::base {

// The shortest equivalent path: repeated and trailing slashes removed, "."
// elements removed, ".." elements removed with the element before them (at
// the root, ".." stays the root). An empty path becomes ".".
[[nodiscard]] std::string CleanPath(std::string_view path);

// The elements joined with "/" and cleaned; empty elements are skipped.
[[nodiscard]] std::string JoinPath(std::string_view first, std::string_view second);

// True when the path starts at the root.
[[nodiscard]] bool IsAbsPath(std::string_view path);

// The path that leads from base to target, both cleaned first: "." when they
// are the same, "../x" when target is a sibling. nullopt when one is absolute
// and the other not, or when base climbs above its start with "..".
[[nodiscard]] std::optional<std::string> RelPath(std::string_view base, std::string_view target);

}  // namespace tidewell::base
