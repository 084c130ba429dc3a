#include "web/url_path.h"


namespace tidewell::web {
namespace {

bool pathSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EscapePath(std::string_view path) {
  if (path == "*") return "*";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const std::string_view first = path.substr(0, path.find('/'));
  if (first.find(':') != std::string_view::npos) out = "./";
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (pathSafe(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace tidewell::web
