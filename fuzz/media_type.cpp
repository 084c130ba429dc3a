// ParseMediaType and FormatMediaType: a parsed value formats to text that
// parses back to the same value, and formatting that text again changes
// nothing; a type and parameters built from the input do the same.
#include "mime/media_type.h"

#include <cstdint>
#include <map>
#include <string>

#include "support/check.h"
#include "support/input.h"

namespace {

using tidewell::fuzz::Show;
using tidewell::mime::FormatMediaType;
using tidewell::mime::MediaType;
using tidewell::mime::ParseMediaType;

std::string describe(const std::string& type, const std::map<std::string, std::string>& params) {
  std::string out = Show(type);
  for (const auto& [name, value] : params) out += " " + Show(name) + "=" + Show(value);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Formats, parses back and compares; false when Format refuses the value.
bool roundTrip(const std::string& type, const std::map<std::string, std::string>& params) {
  const std::string text = FormatMediaType(type, params);
  if (text.empty()) return false;
  auto back = ParseMediaType(text);
  FUZZ_CHECK(back.has_value(),
             describe(type, params) + " formats as " + Show(text) + ", which fails: " + back.error().Message());
  std::map<std::string, std::string> want;
  for (const auto& [name, value] : params) want[lower(name)] = value;
  FUZZ_CHECK(
      back->Type == lower(type) && back->Params == want,
      describe(type, params) + " formats as " + Show(text) + ", which reads as " + describe(back->Type, back->Params));
  FUZZ_CHECK(FormatMediaType(back->Type, back->Params) == text, Show(text));
  return true;
}

}  // namespace

// Input: a media type value; or, after a first byte 0x01, a type line and
// then name and value lines for the formatter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = tidewell::fuzz::AsText(data, size);
  if (!input.starts_with('\x01')) {
    auto parsed = ParseMediaType(input);
    if (!parsed) {
      FUZZ_CHECK(parsed.error().Message().starts_with("mime: "), parsed.error().Message());
      return 0;
    }
    FUZZ_CHECK(parsed->Type == lower(parsed->Type), Show(parsed->Type));
    const bool formatted = roundTrip(parsed->Type, parsed->Params);
    FUZZ_CHECK(formatted,
               Show(input) + " reads as " + describe(parsed->Type, parsed->Params) + ", which does not format");
    return 0;
  }
  input.remove_prefix(1);
  const std::string type(tidewell::fuzz::TakeLine(input));
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> lowered;
  bool clash = false;
  while (!input.empty()) {
    const std::string name(tidewell::fuzz::TakeLine(input));
    const std::string value(tidewell::fuzz::TakeLine(input));
    if (params.try_emplace(name, value).second) clash = !lowered.try_emplace(lower(name), value).second || clash;
  }
  // Names that differ only in case would be one parameter once formatted.
  if (clash)
    FUZZ_CHECK(FormatMediaType(type, params).empty(), describe(type, params));
  else
    roundTrip(type, params);
  return 0;
}
