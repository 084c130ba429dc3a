// How an upload's project slug, version, build and file name become a storage
// path. Every element is lower-case, holds no separator and never begins with a
// dot, so a storage path stays below the artifact root and out of its ".tmp".
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell::releases {

// Longest path segment, in bytes.
inline constexpr std::size_t kPathSegmentLimit = 160;

// Longest stored file name, stem and extension, in bytes: what the file system takes.
inline constexpr std::size_t kFileNameLimit = NAME_MAX;

// One path element: lower-cased and trimmed; letters, digits, "-", "." and "_"
// kept, every run of other code points made one "-"; "-", "." and "_" removed
// from both ends. Longer than kPathSegmentLimit bytes, it is cut at the last
// whole character within the limit and its ends are cleaned again. "a - b"
// gives "a---b" (a literal "-" is not an inserted one).
[[nodiscard]] std::string sanitizePathSegment(std::string_view text);

// A file extension with its dot (".ZIP"): lower-cased, with only ".", letters
// and digits kept; "" when the input is empty or one byte or less is kept.
[[nodiscard]] std::string sanitizeExtension(std::string_view extension);

// The client's file name reduced to a safe last element: its directory part
// (either slash) dropped, the stem through sanitizePathSegment ("artifact" when
// that is empty) and the extension through sanitizeExtension, cut at the last
// whole character that keeps the name within kFileNameLimit bytes.
// "C:\Users\me\My Tool (1).ZIP" gives "my-tool-1.zip". "" when the name has no
// last element (empty, blanks, ".", only slashes): the upload is refused.
[[nodiscard]] std::string sanitizeFilename(std::string_view name);

// project/version[/build][/_platform]/filename, each of the first four through
// sanitizePathSegment ("release" for an empty version segment; the build, the
// platform and an empty project segment left out). The "_" keeps a platform
// apart from a build of that name: no sanitized segment begins with one.
// filename is used as given.
[[nodiscard]] std::string buildStoragePath(std::string_view projectSlug, std::string_view version,
                                           std::string_view build, std::string_view platform,
                                           std::string_view filename);

}  // namespace tidewell::releases
