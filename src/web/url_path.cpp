/*
 * Only the text before the first slash decides the "./" prefix, and a path that is just "*" stays
 * unescaped.
 */
#include "web/url_path.h"

#include "base/codec.h"

namespace tidewell::web {

std::string EscapePath(std::string_view path) {
  if (path == "*") return "*";
  const std::string_view first = path.substr(0, path.find('/'));
  const std::string prefix = first.find(':') != std::string_view::npos ? "./" : "";
  return prefix + base::PercentEncode(path, base::kPathEncoding);
}

}  // namespace tidewell::web
