// EncodeJSON: the text is ASCII-safe for HTML (no raw <, >, &, U+2028 or
// U+2029, no control bytes), valid UTF-8, and nlohmann reads it back as the
// same value, with each byte that starts no valid UTF-8 sequence read as U+FFFD.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "http/render/json_encode.h"
#include "support/check.h"
#include "support/input.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using tidewell::fuzz::Show;

// The length of the valid UTF-8 sequence at s[pos] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t validSequence(std::string_view s, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = at(pos);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (pos + n > s.size()) return 0;
  if (at(pos + 1) < lo || at(pos + 1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (at(pos + i) < 0x80 || at(pos + i) > 0xBF) return 0;
  }
  return n;
}

// s with each byte that starts no valid sequence replaced by U+FFFD.
std::string repaired(std::string_view s) {
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t n = validSequence(s, pos);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(s.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

template <class Json>
Json repairedValue(const Json& v) {
  if (v.is_string()) return repaired(v.template get_ref<const std::string&>());
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(repairedValue(e));
    return out;
  }
  if (v.is_object()) {
    // Keys that repair to the same text: the later member wins, as when parsing.
    Json out = Json::object();
    for (const auto& [key, member] : v.items()) out[repaired(key)] = repairedValue(member);
    return out;
  }
  return v;
}

void checkText(std::string_view text) {
  FUZZ_CHECK(text.ends_with('\n'), Show(text));
  const std::string_view body = text.substr(0, text.size() - 1);
  for (std::size_t pos = 0; pos < body.size();) {
    const auto b = static_cast<unsigned char>(body[pos]);
    FUZZ_CHECK(b >= 0x20 && b != '<' && b != '>' && b != '&', "raw byte " + std::to_string(b) + " in " + Show(text));
    const std::size_t n = validSequence(body, pos);
    FUZZ_CHECK(n > 0, "invalid UTF-8 in " + Show(text));
    FUZZ_CHECK(body.substr(pos, n) != "\u2028" && body.substr(pos, n) != "\u2029", "raw separator in " + Show(text));
    pos += n;
  }
}

template <class Json>
void check(const Json& value) {
  auto text = tidewell::http::EncodeJSON(value);
  FUZZ_CHECK(text.has_value(), text.error().Message());
  checkText(*text);
  Json back;
  try {
    back = Json::parse(*text);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, Show(*text) + ": " + e.what());
  }
  FUZZ_CHECK(back == repairedValue(value), Show(*text) + " reads back as " + back.dump(-1, ' ', true));
}

// A value built from the input: one byte picks the kind, strings run to a
// NUL byte or the end.
json build(std::string_view& in, int depth) {
  if (in.empty()) return nullptr;
  const auto kind = static_cast<unsigned char>(in[0]);
  in.remove_prefix(1);
  const auto text = [&] {
    const std::size_t end = in.find('\0');
    std::string s(in.substr(0, end));
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
    return s;
  };
  const auto bits = [&] {
    std::uint64_t n = 0;
    const std::size_t count = std::min(in.size(), sizeof n);
    if (count > 0) std::memcpy(&n, in.data(), count);
    in.remove_prefix(count);
    return n;
  };
  switch (depth < 8 ? kind % 8 : kind % 4) {
    case 0:
      return text();
    case 1:
      return (kind & 0x80) != 0;
    case 2: {
      const std::uint64_t n = bits();
      return (kind & 0x80) != 0 ? json(n) : json(static_cast<std::int64_t>(n));
    }
    case 3: {
      const std::uint64_t n = bits();
      double d = 0;
      std::memcpy(&d, &n, sizeof d);
      return std::isfinite(d) ? json(d) : json(nullptr);
    }
    case 4:
    case 5: {
      json array = json::array();
      for (int n = kind >> 4; n > 0 && !in.empty(); --n) array.push_back(build(in, depth + 1));
      return array;
    }
    default: {
      json object = json::object();
      for (int n = kind >> 4; n > 0 && !in.empty(); --n) {
        std::string key = text();
        object[key] = build(in, depth + 1);
      }
      return object;
    }
  }
}

}  // namespace

// Input: after a first byte 0x01, a value to build; otherwise one string.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = tidewell::fuzz::AsText(data, size);
  if (!input.starts_with('\x01')) {
    check(ordered_json(std::string(input)));
    check(ordered_json{{std::string(input), std::string(input)}});
    return 0;
  }
  input.remove_prefix(1);
  json value = json::array();
  while (!input.empty()) value.push_back(build(input, 0));
  check(value);
  return 0;
}
