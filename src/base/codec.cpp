/*
 * Writes and reads percent escapes and parses signed decimal text, with the differences between
 * callers passed in as options. The encoder asks one predicate per byte whether it may stand as it
 * is; the decoder checks an escape in full before turning it into a byte. Ids go through the
 * general decimal parser and are then narrowed to values above zero.
 */
#include "base/codec.h"

#include "base/text.h"

namespace tidewell::base {
namespace {

bool kept(unsigned char c, const PercentEncoding& how) {
  if (c >= 0x80) return false;
  if (how.KeepASCII) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return how.Keep.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string PercentEncode(std::string_view text, const PercentEncoding& how) {
  const std::string_view hex = how.LowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept(c, how)) {
      out += ch;
    } else if (c == ' ' && how.SpaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

bool IsPercentEscape(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && text[i] == '%' && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0;
}

Result<std::string> PercentDecode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (!IsPercentEscape(text, i)) return Fail("invalid URL escape " + Quote(text.substr(i, 3)));
      // With the loop's own ++i this passes the whole escape, so "%2Fx" resumes at 'x' and a
      // decoded byte is not scanned again.
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus == PlusSign::Space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::int64_t> ParseDecimal(std::string_view text, Sign sign) {
  std::string_view digits = text;
  const bool negative = sign == Sign::PlusOrMinus && digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return Fail("invalid integer " + Quote(text));
  // The magnitude is built unsigned, and the negative side reaches one further: 2^63 against 2^63
  // - 1.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  bool overflow = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return Fail("invalid integer " + Quote(text));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps: with limit 9223372036854775807 and value
    // 922337203685477580, a digit 7 passes and an 8 overflows. The scan goes on, so a later
    // non-digit is still reported as invalid, not as out of range.
    if (value > (limit - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return Fail("integer " + Quote(text) + " out of range");
  // Negating in unsigned arithmetic also covers 2^63, which has no positive int64_t counterpart.
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> ParseID(std::string_view text) {
  const Result<std::int64_t> id = ParseDecimal(text, Sign::Plus);
  if (!id || *id <= 0) return std::nullopt;
  return *id;
}

}  // namespace tidewell::base
