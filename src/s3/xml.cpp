#include "s3/xml.h"

#include <charconv>
#include <cstdint>

namespace tidewell::s3 {
namespace {

void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character a reference between '&' and ';' stands for; none for an unknown one.
std::optional<std::string> decodeReference(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint32_t cp = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || cp == 0 || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  std::string out;
  appendUTF8(out, cp);
  return out;
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      const std::size_t semi = text.find(';', i);
      if (semi != std::string_view::npos && semi - i <= 10) {
        if (auto decoded = decodeReference(text.substr(i + 1, semi - i - 1))) {
          out += *decoded;
          i = semi;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

// The content of the <tag> element that starts at or after from; sets next past its end tag.
std::optional<std::string_view> element(std::string_view xml, std::string_view tag, std::size_t from,
                                        std::size_t& next) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t start = xml.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + open.size();
  const std::size_t end = xml.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  next = end + close.size();
  return xml.substr(body, end - body);
}

}  // namespace

std::optional<std::string> XMLText(std::string_view xml, std::string_view tag) {
  std::size_t next = 0;
  const auto content = element(xml, tag, 0, next);
  if (!content) return std::nullopt;
  return decode(*content);
}

std::vector<std::string_view> XMLElements(std::string_view xml, std::string_view tag) {
  std::vector<std::string_view> out;
  std::size_t next = 0;
  while (const auto content = element(xml, tag, next, next)) out.push_back(*content);
  return out;
}

}  // namespace tidewell::s3
