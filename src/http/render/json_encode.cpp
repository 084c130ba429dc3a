/*
 * Turns a parsed JSON value into text by walking it recursively and appending to one output
 * string. Strings and object keys go through the same escaping code, and floats through a
 * formatter that can refuse a value. A failure deep inside travels up through each level unchanged
 * until the outermost step adds its context and drops the partial text. That step also adds the
 * closing newline, so nested values and single strings appended on their own have none.
 */
#include "http/render/json_encode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace tidewell::http {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscaped(std::string& out, char32_t rune) {
  out += "\\u";
  out += kHex[(rune >> 12) & 0xF];
  out += kHex[(rune >> 8) & 0xF];
  out += kHex[(rune >> 4) & 0xF];
  out += kHex[rune & 0xF];
}

// Printable ASCII that is written as it is. A table: every byte of every string
// in an answer is looked up here.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> table{};
  // The range includes 0x7F, which JSON allows unescaped. Bytes from 0x80 up stay false, so
  // multi-byte UTF-8 reaches the decoder in appendString.
  for (int b = 0x20; b < 0x80; ++b) table[static_cast<std::size_t>(b)] = true;
  for (unsigned char b : std::string_view("\"\\<>&")) table[b] = false;
  return table;
}();

bool plain(unsigned char b) { return kPlain[b]; }

// Each turn of the loop consumes either a run of plain bytes, one special ASCII byte or one
// decoded rune, and must move pos forward or the loop would not end.
void appendString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    // Runs of plain bytes (most of every document) go in one append.
    std::size_t end = pos;
    while (end < text.size() && plain(static_cast<unsigned char>(text[end]))) ++end;
    if (end > pos) {
      out.append(text, pos, end - pos);
      pos = end;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          appendEscaped(out, b);
          break;
        default:
          appendEscaped(out, b);
      }
      ++pos;
      continue;
    }
    const base::DecodedRune r = base::DecodeRune(text, pos);
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      appendEscaped(out, r.rune);
    } else if (r.rune == base::kReplacementChar && r.size == 1) {
      // An invalid byte: written as the escape, so the text stays plain ASCII there.
      appendEscaped(out, base::kReplacementChar);
    } else {
      out.append(text.substr(pos, r.size));
    }
    pos += r.size;
  }
  out += '"';
}

// Shortest text that reads back to the same double: plain digits, or an
// exponent for very small and very large magnitudes ("1e-7", "1e+21").
base::Result<void> appendFloat(std::string& out, double f) {
  if (!std::isfinite(f)) return base::Fail("unsupported value: " + std::string(std::isnan(f) ? "NaN" : "infinity"));
  char buf[64];
  const double magnitude = std::fabs(f);
  // Zero is excluded because it lies below 1e-6 but has to print as plain digits. The bounds are
  // uneven: 1e-6 itself still prints as 0.000001, while 1e21 already prints as 1e+21.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, f, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  if (ec != std::errc{}) return base::Fail("unsupported value: number too long");
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  // "1e-07" becomes "1e-7".
  const std::size_t n = text.size();
  // Only negative exponents from -07 to -09 match. 1e-10 has no zero to drop, and a positive
  // exponent is at least 21 here.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out += text[n - 1];
  } else {
    out.append(text);
  }
  return {};
}

// One template serves both nlohmann types, which differ in member order. The recursion goes as
// deep as the value is nested. After a failure out still holds the text written so far, so a
// caller must discard it.
template <class Json>
base::Result<void> appendValue(std::string& out, const Json& value) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::null:
      out += "null";
      return {};
    case value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return {};
    case value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return {};
    case value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return {};
    case value_t::number_float:
      // A whole number stored as a double comes out without a fraction: 3.0 is written as 3.
      return appendFloat(out, value.template get<double>());
    case value_t::string:
      appendString(out, value.template get_ref<const std::string&>());
      return {};
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        if (auto r = appendValue(out, element); !r) return r;
      }
      out += ']';
      return {};
    }
    case value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        if (auto r = appendValue(out, member); !r) return r;
      }
      out += '}';
      return {};
    }
    case value_t::binary:
      return base::Fail("unsupported value: binary");
    case value_t::discarded:
      return base::Fail("unsupported value: discarded");
  }
  return base::Fail("unsupported value");
}

// Returns either the complete document or the error; the partly filled string is never handed out.
template <class Json>
base::Result<std::string> encode(const Json& value) {
  std::string out;
  if (auto r = appendValue(out, value); !r) return base::Fail("encode json", r);
  out += '\n';
  return out;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) { appendString(out, text); }

base::Result<std::string> EncodeJSON(const nlohmann::ordered_json& value) { return encode(value); }
base::Result<std::string> EncodeJSON(const nlohmann::json& value) { return encode(value); }

}  // namespace tidewell::http
