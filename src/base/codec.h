// Percent-coding and decimal numbers: the parsers that guard paths, queries,
// redirects and ids, written once. Where callers need different rules, the
// difference is a named option below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tidewell::base {

// Which bytes PercentEncode leaves as they are; every other byte becomes "%XX".
struct PercentEncoding {
  // ASCII punctuation kept as itself beside the letters and digits.
  std::string_view Keep = "-._~";
  // Every byte below 0x80 is kept, controls included: only non-ASCII is escaped.
  bool KeepASCII = false;
  // A space becomes '+' instead of "%20".
  bool SpaceAsPlus = false;
  // Hex digits a-f instead of A-F.
  bool LowerHex = false;
};

// One value of an application/x-www-form-urlencoded text: the unreserved
// characters, a space as '+'.
inline constexpr PercentEncoding kFormEncoding{.SpaceAsPlus = true};
// A URL path: the unreserved characters, '/' and the delimiters a path may hold as themselves.
inline constexpr PercentEncoding kPathEncoding{.Keep = "-._~$&+,/:;=@"};
// A Location header: only bytes from 0x80, with lower-case hex digits.
inline constexpr PercentEncoding kNonASCIIEncoding{.KeepASCII = true, .LowerHex = true};
// An RFC 2231 extended parameter value: the attribute characters (token
// characters other than '*', '\'' and '%').
inline constexpr PercentEncoding kAttributeEncoding{.Keep = "!#$&+-.^_`{|}~"};

// text with every byte that how does not keep written as '%' and two hex digits.
[[nodiscard]] std::string PercentEncode(std::string_view text, const PercentEncoding& how);

// Whether text[i] starts a well-formed escape: '%' and two hex digits (either case).
[[nodiscard]] bool IsPercentEscape(std::string_view text, std::size_t i);

// How PercentDecode reads a '+': as itself (paths) or as a space (queries and forms).
enum class PlusSign { Literal, Space };

// text with every escape decoded. Error: invalid URL escape "%zz" (the '%' and
// up to two bytes after it, quoted) for a '%' that does not start an escape.
[[nodiscard]] Result<std::string> PercentDecode(std::string_view text, PlusSign plus = PlusSign::Literal);

// Which sign may come before the digits of a decimal number.
enum class Sign { Plus, PlusOrMinus };

// text as a base-10 64-bit integer: an optional sign as allowed, then one or
// more ASCII digits, and nothing around them. Errors: invalid integer "text",
// integer "text" out of range.
[[nodiscard]] Result<std::int64_t> ParseDecimal(std::string_view text, Sign sign);

// A record id: ParseDecimal with an optional '+' and a value above zero; none otherwise.
[[nodiscard]] std::optional<std::int64_t> ParseID(std::string_view text);

}  // namespace tidewell::base
