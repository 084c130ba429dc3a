#include "mime/media_type.h"

#include <optional>
#include <string>
#include <utility>

#include "base/codec.h"
#include "base/text.h"

namespace tidewell::mime {
namespace {

constexpr std::string_view kTSpecials = "()<>@,;:\\\"/[]?=";

bool isTSpecial(char c) { return kTSpecials.find(c) != std::string_view::npos; }

bool isTokenChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && !isTSpecial(c);
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

std::string_view trimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    const base::DecodedRune r = base::DecodeRune(s, 0);
    if (!base::IsSpace(r.rune)) break;
    s.remove_prefix(r.size);
  }
  return s;
}

// Splits off the leading token; the token is empty when s does not start with one.
std::string_view consumeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  const std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted-string (unquoted and unescaped); nothing is consumed on failure.
std::optional<std::string> consumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s[0] != '"') {
    const std::string_view token = consumeToken(s);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string value;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return value;
    }
    // Browsers send Windows paths with bare backslashes ("C:\dir\a.txt"), so
    // only a backslash before a special character is an escape.
    if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) {
      value.push_back(s[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    value.push_back(c);
  }
  return std::nullopt;
}

struct Param {
  std::string Name;
  std::string Value;
};

// "; name=value" at the start of s; nothing is consumed on failure.
std::optional<Param> consumeParam(std::string_view& s) {
  std::string_view rest = trimLeftSpace(s);
  if (!rest.starts_with(';')) return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  const std::string_view name = consumeToken(rest);
  if (name.empty()) return std::nullopt;
  rest = trimLeftSpace(rest);
  if (!rest.starts_with('=')) return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  std::optional<std::string> value = consumeValue(rest);
  if (!value) return std::nullopt;
  s = rest;
  return Param{base::AsciiLower(name), std::move(*value)};
}

std::optional<std::string> percentDecode(std::string_view s) {
  base::Result<std::string> decoded = base::PercentDecode(s);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// charset'language'percent-encoded; only UTF-8 and US-ASCII are understood.
std::optional<std::string> decodeExtended(std::string_view v) {
  const std::size_t first = v.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = v.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset = base::AsciiLower(v.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return percentDecode(v.substr(second + 1));
}

std::optional<base::Error> checkType(std::string_view type) {
  const std::string_view major = consumeToken(type);
  if (major.empty()) return base::Error("mime: no media type");
  if (type.empty()) return std::nullopt;
  if (!type.starts_with('/')) return base::Error("mime: expected slash after first token");
  type.remove_prefix(1);
  if (consumeToken(type).empty()) return base::Error("mime: expected token after slash");
  if (!type.empty()) return base::Error("mime: unexpected content after media subtype");
  return std::nullopt;
}

// Parameters named "name*" or "name*0", "name*1*", ... grouped by base name.
using Pieces = std::map<std::string, std::map<std::string, std::string>>;

// Joins RFC 2231 pieces into one value per base name; a single "name*" wins
// over continuations, and both win over a plain "name" parameter.
void assemblePieces(const Pieces& pieces, std::map<std::string, std::string>& params) {
  for (const auto& [name, parts] : pieces) {
    if (const auto single = parts.find(name + "*"); single != parts.end()) {
      if (std::optional<std::string> decoded = decodeExtended(single->second)) params[name] = std::move(*decoded);
      continue;
    }
    std::string value;
    bool found = false;
    for (int n = 0;; ++n) {
      const std::string plain = name + "*" + std::to_string(n);
      if (const auto it = parts.find(plain); it != parts.end()) {
        found = true;
        value += it->second;
        continue;
      }
      const auto encoded = parts.find(plain + "*");
      if (encoded == parts.end()) break;
      found = true;
      // Only the first piece carries the charset and language.
      const std::optional<std::string> decoded =
          n == 0 ? decodeExtended(encoded->second) : percentDecode(encoded->second);
      if (decoded) value += *decoded;
    }
    if (found) params[name] = std::move(value);
  }
}

// Control characters other than tab and anything outside ASCII need the extended form.
bool needsEncoding(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7E) && b != '\t') return true;
  }
  return false;
}

void appendQuoted(std::string& out, std::string_view value) {
  out.push_back('"');
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

base::Result<MediaType> ParseMediaType(std::string_view value) {
  const std::string_view head = value.substr(0, value.find(';'));
  MediaType out;
  out.Type = std::string(base::TrimSpace(base::AsciiLower(head)));
  if (std::optional<base::Error> err = checkType(out.Type)) return base::Fail(std::move(*err));

  Pieces pieces;
  std::string_view rest = value.substr(head.size());
  while (true) {
    rest = trimLeftSpace(rest);
    if (rest.empty()) break;
    std::optional<Param> param = consumeParam(rest);
    if (!param) {
      // A single trailing semicolon is tolerated.
      if (base::TrimSpace(rest) == ";") break;
      return base::Fail("mime: invalid media parameter");
    }
    std::map<std::string, std::string>* target = &out.Params;
    if (const std::size_t star = param->Name.find('*'); star != std::string::npos) {
      // A piece of no name ("*=...") would become a parameter with an empty name.
      if (star == 0) continue;
      target = &pieces[param->Name.substr(0, star)];
    }
    // Repeating a parameter with the same value is harmless; a different value is ambiguous.
    const auto [it, inserted] = target->try_emplace(param->Name, param->Value);
    if (!inserted && it->second != param->Value) return base::Fail("mime: duplicate parameter name");
  }
  assemblePieces(pieces, out.Params);
  return out;
}

std::string FormatMediaType(std::string_view type, const std::map<std::string, std::string>& params) {
  std::string out;
  if (const std::size_t slash = type.find('/'); slash == std::string_view::npos) {
    if (!isToken(type)) return "";
    out = base::AsciiLower(type);
  } else {
    const std::string_view major = type.substr(0, slash);
    const std::string_view minor = type.substr(slash + 1);
    if (!isToken(major) || !isToken(minor)) return "";
    out = base::AsciiLower(major) + "/" + base::AsciiLower(minor);
  }
  // Sorted by the lower-cased names; two that differ only in case would read back as a duplicate.
  std::map<std::string, std::string_view> lowered;
  for (const auto& [name, value] : params) {
    // A '*' would make the name read back as an RFC 2231 piece.
    if (!isToken(name) || name.find('*') != std::string::npos) return "";
    if (!lowered.try_emplace(base::AsciiLower(name), value).second) return "";
  }
  for (const auto& [name, value] : lowered) {
    out += "; ";
    out += name;
    if (needsEncoding(value)) {
      out += "*=utf-8''";
      out += base::PercentEncode(value, base::kAttributeEncoding);
    } else if (isToken(value)) {
      out += '=';
      out += value;
    } else {
      out += '=';
      appendQuoted(out, value);
    }
  }
  return out;
}

}  // namespace tidewell::mime
