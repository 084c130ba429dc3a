#include "http/admin/auth_paths.h"

#include "base/codec.h"
#include "base/text.h"
#include "web/redirect.h"

namespace tidewell::http {
namespace {

constexpr std::string_view kAdminHome = "/admin";

// C0, DEL and C1.
bool isControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F); }

// A path on this site: rooted but not starting "//" (a host to browsers), with
// no backslash anywhere (browsers read it as "/") and no control character.
bool onThisSite(std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  for (std::size_t pos = 0; pos < path.size();) {
    const base::DecodedRune r = base::DecodeRune(path, pos);
    if (isControl(r.rune)) return false;
    pos += r.size;
  }
  return true;
}

}  // namespace

std::string safeNextPath(std::string_view raw) {
  const std::string_view value = base::TrimSpace(raw);
  // Only a rooted value is sent the same from every request path.
  if (!value.starts_with('/')) return std::string(kAdminHome);
  // The rule holds for the path the browser is sent to, after the redirect has
  // cleaned it: "/./\x" is sent as "/\x", which browsers read as host x.
  std::string sent = web::RedirectTarget("/", value);
  if (!onThisSite(sent)) return std::string(kAdminHome);
  return sent;
}

std::string loginRedirectPath(std::string_view next) {
  const std::string path = safeNextPath(next);
  if (path == kAdminHome) return "/admin/login";
  return "/admin/login?next=" + base::PercentEncode(path, base::kFormEncoding);
}

}  // namespace tidewell::http
