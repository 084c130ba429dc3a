/*
 * Turns text supplied with an upload into storage path elements. sanitizePathSegment folds, trims
 * and cuts one element; sanitizeFilename takes the last element of a client path and cleans stem
 * and extension separately, and buildStoragePath joins the cleaned parts. Cuts are made in bytes
 * but land between characters.
 */
#include "releases/naming.h"

#include <utf8proc.h>

#include "base/text.h"
#include "slug/slug.h"

namespace tidewell::releases {

namespace {

constexpr std::string_view kEdgePunct = "-._";

void trimPunct(std::string& s) {
  const std::size_t begin = s.find_first_not_of(kEdgePunct);
  if (begin == std::string::npos) {
    s.clear();
    return;
  }
  // The tail goes first, because erasing the front would shift the text and make both found
  // positions wrong.
  s.erase(s.find_last_not_of(kEdgePunct) + 1);
  s.erase(0, begin);
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts valid UTF-8 text to at most limit bytes, after its last whole character
// within them: a cut inside a character would store an invalid name.
void cutToCharacter(std::string& s, std::size_t limit) {
  if (s.size() <= limit) return;
  // s[cut] is the first byte to go; while it continues a character, the cut is inside one. For 100
  // three-byte letters and limit 160, byte 160 is a second byte, so cut moves to 159.
  std::size_t cut = limit;
  while (cut > 0 && isContinuationByte(s[cut])) --cut;
  s.resize(cut);
}

void appendElement(std::string& path, std::string_view element) {
  if (element.empty()) return;
  if (!path.empty()) path.push_back('/');
  path.append(element);
}

}  // namespace

std::string sanitizePathSegment(std::string_view text) {
  std::string out = slug::Fold(text, kEdgePunct);
  trimPunct(out);
  if (out.size() > kPathSegmentLimit) {
    cutToCharacter(out, kPathSegmentLimit);
    trimPunct(out);
  }
  return out;
}

std::string sanitizeExtension(std::string_view extension) {
  std::string out;
  for (std::size_t pos = 0; pos < extension.size();) {
    const base::DecodedRune r = base::DecodeRune(extension, pos);
    pos += r.size;
    const char32_t lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.rune)));
    if (lower == '.' || slug::IsLetterOrDigit(lower)) base::AppendRune(out, lower);
  }
  // A lone dot is no extension: "file." is stored as "file".
  if (out.size() <= 1) out.clear();
  return out;
}

std::string sanitizeFilename(std::string_view name) {
  std::string path(base::TrimSpace(name));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  path.erase(end + 1);
  const std::size_t slash = path.find_last_of('/');
  const std::string_view element =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  // ".." passes this test: its stem "." cleans to nothing, so the result is "artifact".
  if (element == ".") return "";

  const std::size_t dot = element.find_last_of('.');
  const std::string_view stem = dot == std::string_view::npos ? element : element.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : element.substr(dot);
  std::string out = sanitizePathSegment(stem);
  if (out.empty()) out = "artifact";
  // The stem keeps its bytes; the extension gets what the file name has left.
  static_assert(kFileNameLimit > kPathSegmentLimit + 1, "room for the dot and a character of extension");
  std::string cleanExtension = sanitizeExtension(extension);
  // The stem has at most kPathSegmentLimit bytes, so this subtraction cannot wrap around.
  cutToCharacter(cleanExtension, kFileNameLimit - out.size());
  out += cleanExtension;
  return out;
}

std::string buildStoragePath(std::string_view projectSlug, std::string_view version, std::string_view build,
                             std::string_view platform, std::string_view filename) {
  std::string versionSegment = sanitizePathSegment(version);
  if (versionSegment.empty()) versionSegment = "release";
  std::string path;
  appendElement(path, sanitizePathSegment(projectSlug));
  appendElement(path, versionSegment);
  appendElement(path, sanitizePathSegment(build));
  // The underscore is added after sanitizing, which would strip it from the front.
  if (std::string segment = sanitizePathSegment(platform); !segment.empty()) appendElement(path, "_" + segment);
  appendElement(path, filename);
  return path;
}

}  // namespace tidewell::releases
