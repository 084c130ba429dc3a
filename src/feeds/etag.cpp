/*
 * Builds quoted tags by hashing a document's kind and its releases, and tests them against a
 * request's If-None-Match list. IfNoneMatch reduces both sides to the bare quoted tag through
 * opaque, which makes the comparison weak.
 */
#include "feeds/etag.h"

#include "base/crypto.h"

namespace tidewell::feeds {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The opaque tag with its quotes, without a weak prefix; "" when malformed.
std::string_view opaque(std::string_view tag) {
  // The prefix is case-sensitive: w/"abc" keeps its w and fails the quote check.
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return {};
  for (char c : tag.substr(1, tag.size() - 2)) {
    const auto u = static_cast<unsigned char>(c);
    // Rejects spaces, control characters and inner quotes; bytes from 0x80 up pass.
    if (c == '"' || u < 0x21 || u == 0x7F) return {};
  }
  return tag;
}

}  // namespace

std::string MakeETag(std::string_view kind, std::span<const ETagPart> parts) {
  // Lengths before texts keep the encoding unambiguous.
  std::string input = std::to_string(kind.size()) + ":" + std::string(kind);
  for (const ETagPart& p : parts) {
    input += "|" + std::to_string(p.releaseID) + "|" + std::to_string(p.updatedAt.size()) + ":" + p.updatedAt;
  }
  // 32 hex digits keep 128 bits of the hash; with the quotes, the tag has 34 characters.
  return "\"" + base::Sha256Hex(input).substr(0, 32) + "\"";
}

bool IfNoneMatch(std::string_view fieldValue, std::string_view etag) {
  // The star counts only as the whole field; inside a list it is a malformed member.
  if (trimmed(fieldValue) == "*") return true;
  const std::string_view mine = opaque(etag);
  if (mine.empty()) return false;
  while (true) {
    const auto comma = fieldValue.find(',');
    const std::string_view theirs = opaque(trimmed(fieldValue.substr(0, comma)));
    if (!theirs.empty() && theirs == mine) return true;
    if (comma == std::string_view::npos) return false;
    fieldValue.remove_prefix(comma + 1);
  }
}

}  // namespace tidewell::feeds
