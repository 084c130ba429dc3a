#include "base/text.h"

#include <utf8proc.h>

namespace tidewell::base {

DecodedRune DecodeRune(std::string_view text, std::size_t pos) {
  // Size 0 would stall a caller that adds it to its position, so loops must stop at the end of the
  // text themselves.
  if (pos >= text.size()) return {kReplacementChar, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t rune = 0;
  char32_t min = 0;
  // C0 and C1 could start only overlong forms, and F5 to FF only values above U+10FFFF, so neither
  // range is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, rune = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacementChar, 1};
  }
  // The last byte needed is at pos + need, so E2 82 alone (need 2, size 2) is truncated.
  if (pos + need >= text.size()) return {kReplacementChar, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(i);
    if ((b & 0xC0) != 0x80) return {kReplacementChar, 1};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    rune = (rune << 6) | (b & 0x3F);
  }
  // Well-shaped sequences can still be invalid: E0 80 AF gives 0x2F, below the three-byte minimum
  // 0x800, and ED A0 80 gives the surrogate 0xD800.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {kReplacementChar, 1};
  return {rune, need + 1};
}

void AppendRune(std::string& out, char32_t rune) {
  // Replacing what UTF-8 cannot encode keeps the appended bytes well-formed.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacementChar;
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

bool IsValidUTF8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune r = DecodeRune(text, pos);
    // Both tests are needed, since a genuine U+FFFD in the text is valid.
    if (r.rune == kReplacementChar && r.size == 1) return false;
    pos += r.size;
  }
  return true;
}

std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune r = DecodeRune(text, pos);
    if (r.rune == kReplacementChar && r.size == 1) {
      AppendRune(out, kReplacementChar);
    } else {
      out.append(text.substr(pos, r.size));
    }
    pos += r.size;
  }
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, just past this range, does not count as a space.
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrint(char32_t r) {
  // U+0020 has a separator category, which the list below leaves out, so U+00A0 and the other
  // spaces are unprintable.
  if (r == ' ') return true;
  // Checked before the cast, which would turn very large values negative.
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const DecodedRune r = DecodeRune(text, start);
    if (!IsSpace(r.rune)) break;
    start += r.size;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last sequence (at most four bytes).
    std::size_t begin = end - 1;
    while (begin > start && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    const DecodedRune r = DecodeRune(text, begin);
    // The sequence must finish exactly at end. For x followed by a bare A0 byte, the step back
    // lands on x, whose size 1 leaves A0 uncovered, so nothing is trimmed.
    if (begin + r.size != end || !IsSpace(r.rune)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldSameLength(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    // Printable ASCII but the two escaped characters stands for itself: no rune to decode.
    if (const auto b = static_cast<unsigned char>(text[pos]); b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    const DecodedRune r = DecodeRune(text, pos);
    const std::string_view raw = text.substr(pos, r.size);
    pos += r.size;
    if (r.rune == kReplacementChar && r.size == 1) {
      const auto b = static_cast<unsigned char>(raw[0]);
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      continue;
    }
    switch (r.rune) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\a':
        out.append("\\a");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\v':
        out.append("\\v");
        continue;
      default:
        break;
    }
    if (IsPrint(r.rune)) {
      out.append(raw);
    } else if (r.rune < 0x80) {
      out.append("\\x").push_back(kHex[r.rune >> 4]);
      out.push_back(kHex[r.rune & 0xF]);
    } else {
      const bool wide = r.rune > 0xFFFF;
      out.append(wide ? "\\U" : "\\u");
      for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out.push_back(kHex[(r.rune >> shift) & 0xF]);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tidewell::base
