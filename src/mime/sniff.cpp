#include "mime/sniff.h"

#include <array>
#include <cstdint>

namespace tidewell::mime {
namespace {

using namespace std::string_view_literals;

enum class Rule {
  kHtml,    // case-insensitive tag after leading white space, then a tag-terminating byte
  kMasked,  // pattern under a mask, optionally after leading white space
  kExact,   // literal prefix
  kMp4,     // an ftyp box naming an "mp4" brand
  kWebm,    // an EBML header whose DocType is "webm"
};

enum class Leading { kKeep, kSkipSpace };

struct Signature {
  Rule rule;
  std::string_view pattern;
  std::string_view mask;  // same length as pattern for kMasked; a zero byte ignores that position
  Leading leading;
  std::string_view type;
};

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

constexpr Signature html(std::string_view tag) { return {Rule::kHtml, tag, {}, Leading::kSkipSpace, kHtmlType}; }
constexpr Signature exact(std::string_view pattern, std::string_view type) {
  return {Rule::kExact, pattern, {}, Leading::kKeep, type};
}
constexpr Signature masked(std::string_view pattern, std::string_view mask, std::string_view type) {
  return {Rule::kMasked, pattern, mask, Leading::kKeep, type};
}

// Order matters: scriptable types first, then images, audio and video, fonts, archives.
constexpr std::array kSignatures{
    html("<!DOCTYPE HTML"),
    html("<HTML"),
    html("<HEAD"),
    html("<SCRIPT"),
    html("<IFRAME"),
    html("<H1"),
    html("<DIV"),
    html("<FONT"),
    html("<TABLE"),
    html("<A"),
    html("<STYLE"),
    html("<TITLE"),
    html("<B"),
    html("<BODY"),
    html("<BR"),
    html("<P"),
    html("<!--"),
    Signature{Rule::kMasked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", Leading::kSkipSpace, "text/xml; charset=utf-8"},
    exact("%PDF-", "application/pdf"),
    exact("%!PS-Adobe-", "application/postscript"),

    exact("\xFE\xFF", "text/plain; charset=utf-16be"),
    exact("\xFF\xFE", "text/plain; charset=utf-16le"),
    exact("\xEF\xBB\xBF", "text/plain; charset=utf-8"),

    exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    exact("BM", "image/bmp"),
    exact("GIF87a", "image/gif"),
    exact("GIF89a", "image/gif"),
    masked("RIFF....WEBPVP", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"),
    exact("\x89PNG\r\n\x1A\n", "image/png"),
    exact("\xFF\xD8\xFF", "image/jpeg"),

    exact(".snd", "audio/basic"),
    masked("FORM....AIFF", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"),
    exact("ID3", "audio/mpeg"),
    exact("OggS\x00"sv, "application/ogg"),
    exact("MThd\x00\x00\x00\x06"sv, "audio/midi"),
    masked("RIFF....AVI ", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"),
    masked("RIFF....WAVE", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"),
    Signature{Rule::kMp4, {}, {}, Leading::kKeep, "video/mp4"},
    Signature{Rule::kWebm, {}, {}, Leading::kKeep, "video/webm"},

    // Embedded OpenType: 34 bytes of anything, then "LP".
    masked("..................................LP",
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
           "application/vnd.ms-fontobject"),
    exact("\x00\x01\x00\x00"sv, "font/ttf"),
    exact("OTTO", "font/otf"),
    exact("ttcf", "font/collection"),
    exact("wOFF", "font/woff"),
    exact("wOF2", "font/woff2"),

    exact("\x1F\x8B\x08", "application/x-gzip"),
    exact("PK\x03\x04", "application/zip"),
    // RAR 1.5 to 4 and RAR 5, as RAR Labs defines them.
    exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
    exact("\0asm"sv, "application/wasm"),
};

constexpr bool isSpace(unsigned char b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

constexpr bool isTagTerminating(unsigned char b) { return b == ' ' || b == '>'; }

constexpr bool isBinaryData(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

unsigned char at(std::string_view data, std::size_t i) { return static_cast<unsigned char>(data[i]); }

bool matchesHtml(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char b = at(data, i);
    const auto want = static_cast<unsigned char>(tag[i]);
    if (want >= 'A' && want <= 'Z') b &= 0xDF;
    if (b != want) return false;
  }
  return isTagTerminating(at(data, tag.size()));
}

bool matchesMasked(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto m = static_cast<unsigned char>(mask[i]);
    if ((at(data, i) & m) != (static_cast<unsigned char>(pattern[i]) & m)) return false;
  }
  return true;
}

std::uint32_t bigEndian32(std::string_view data) {
  return (std::uint32_t{at(data, 0)} << 24) | (std::uint32_t{at(data, 1)} << 16) | (std::uint32_t{at(data, 2)} << 8) |
         std::uint32_t{at(data, 3)};
}

// The first box must be an ftyp box whose major or a compatible brand starts
// with "mp4"; the minor version at offset 12 is not a brand.
bool matchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::size_t boxSize = bigEndian32(data);
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::size_t offset = 8; offset < boxSize; offset += 4) {
    if (offset == 12) continue;
    if (data.substr(offset, 3) == "mp4") return true;
  }
  return false;
}

// The byte length of the EBML variable-length integer starting with b: one
// more than its leading zero bits, at most 8.
std::size_t vintLength(unsigned char b) {
  std::size_t length = 1;
  for (unsigned mask = 0x80; length < 8 && (b & mask) == 0; mask >>= 1) ++length;
  return length;
}

// An EBML header whose DocType element (ID 42 82), within the first 38 bytes,
// holds "webm", possibly after zero padding; Matroska files do not qualify.
bool matchesWebm(std::string_view data) {
  if (!data.starts_with("\x1A\x45\xDF\xA3")) return false;
  for (std::size_t i = 4; i + 1 < data.size() && i < 38; ++i) {
    if (at(data, i) != 0x42 || at(data, i + 1) != 0x82) continue;
    std::size_t pos = i + 2;
    if (pos >= data.size()) return false;
    pos += vintLength(at(data, pos));
    while (pos < data.size() && at(data, pos) == 0) ++pos;
    if (pos < data.size() && data.substr(pos).starts_with("webm")) return true;
  }
  return false;
}

bool matches(const Signature& sig, std::string_view data, std::size_t firstNonSpace) {
  if (sig.leading == Leading::kSkipSpace) data.remove_prefix(firstNonSpace);
  switch (sig.rule) {
    case Rule::kHtml:
      return matchesHtml(data, sig.pattern);
    case Rule::kMasked:
      return matchesMasked(data, sig.pattern, sig.mask);
    case Rule::kExact:
      return data.starts_with(sig.pattern);
    case Rule::kMp4:
      return matchesMp4(data);
    case Rule::kWebm:
      return matchesWebm(data);
  }
  return false;
}

}  // namespace

std::string SniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  std::size_t firstNonSpace = 0;
  while (firstNonSpace < data.size() && isSpace(at(data, firstNonSpace))) ++firstNonSpace;
  for (const Signature& sig : kSignatures) {
    if (matches(sig, data, firstNonSpace)) return std::string(sig.type);
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (isBinaryData(at(data, i))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace tidewell::mime
