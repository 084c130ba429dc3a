// ParseURL: a parsed URL written back out (its decoded parts escaped again)
// parses to the same parts; control bytes are always refused.
#include "base/url.h"

#include <cstdint>
#include <string>

#include "support/check.h"
#include "support/input.h"

namespace {

using tidewell::base::ParseURL;
using tidewell::base::URL;
using tidewell::fuzz::Show;

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Percent-encodes every byte but letters, digits and the ones in keep.
std::string escape(std::string_view s, std::string_view keep) {
  // Going through unsigned char keeps the index within the table where char is signed: 0xE9 gives
  // 14 and 9, written "%E9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // No caller lists '%' in keep, so a decoded percent sign becomes "%25"; left bare, a decoded
    // "%41" would read back as "A".
    if (isAlnum(b) || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// A host holds ASCII only as itself, but for '%' (from "%25") and, in an IPv6
// zone, ' '; bytes above 0x7F may stand as themselves anywhere in it.
std::string escapeHost(std::string_view host) {
  std::string out;
  for (const char c : host) {
    // With an empty keep these become "%25" and "%20", so the zone in "fe80::1%eth0" is written
    // "%25eth0".
    if (c == '%' || c == ' ') {
      out += escape(std::string_view(&c, 1), "");
    } else {
      out += c;
    }
  }
  return out;
}

// Opaque takes the place of authority and path, so a URL that had both would lose Host and Path
// here and fail the comparison in same.
std::string write(const URL& u) {
  constexpr std::string_view kUnreserved = "-._~!$&'()*+,;=";
  std::string out;
  if (!u.Scheme.empty()) out += u.Scheme + ":";
  if (!u.Opaque.empty()) {
    out += u.Opaque;
  } else if (!u.Host.empty() || u.Username) {
    out += "//";
    // Presence decides, not length: user "a" with an empty password gives "a:@", which stays
    // distinct from "a@".
    if (u.Username) {
      // The kept set leaves out ':', '@' and '/', so a user name "a:b" is written "a%3Ab" and
      // isn't split into name and password.
      out += escape(*u.Username, kUnreserved);
      if (u.Password) out += ":" + escape(*u.Password, kUnreserved);
      out += "@";
    }
    out += escapeHost(u.Host);
    out += escape(u.Path, "-._~!$&'()*+,;=@/");
  } else {
    // ':' is escaped too, or a relative path "a:b" would read as scheme "a". A path "//x" ends up
    // as "/%2Fx", which decodes to the same bytes.
    std::string path = escape(u.Path, "-._~!$&'()*+,;=@/");
    // Without an authority a leading "//" would start one.
    if (path.starts_with("//")) path.replace(1, 1, "%2F");
    out += path;
  }
  // The query is held undecoded and goes out as it is; escaping it would turn "%20" into "%2520".
  if (!u.RawQuery.empty()) out += "?" + u.RawQuery;
  if (!u.Fragment.empty()) out += "#" + escape(u.Fragment, "-._~!$&'()*+,;=:@/?");
  return out;
}

std::string describe(const URL& u) {
  return "scheme=" + Show(u.Scheme) + " opaque=" + Show(u.Opaque) +
         " user=" + (u.Username ? Show(*u.Username) : "none") +
         " password=" + (u.Password ? Show(*u.Password) : "none") + " host=" + Show(u.Host) + " path=" + Show(u.Path) +
         " query=" + Show(u.RawQuery) + " fragment=" + Show(u.Fragment);
}

// The optional fields compare presence as well as text, so a missing password differs from an
// empty one.
bool same(const URL& a, const URL& b) {
  return a.Scheme == b.Scheme && a.Opaque == b.Opaque && a.Username == b.Username && a.Password == b.Password &&
         a.Host == b.Host && a.Path == b.Path && a.RawQuery == b.RawQuery && a.Fragment == b.Fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = tidewell::fuzz::AsText(data, size);
  auto url = ParseURL(raw);
  bool control = false;
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // control bytes.
  for (const char c : raw) control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  if (!url) {
    FUZZ_CHECK(url.error().Message().starts_with("parse \""), url.error().Message());
    return 0;
  }
  FUZZ_CHECK(!control, Show(raw));
  for (const char c : url->Scheme) {
    FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "scheme not lower-cased: " + Show(url->Scheme));
  }
  FUZZ_CHECK(url->RawQuery.find('#') == std::string::npos, describe(*url));
  // escapeHost writes these delimiters bare, so one inside Host would move the part boundaries on
  // the second parse.
  FUZZ_CHECK(url->Host.find_first_of("/?#@") == std::string::npos, describe(*url));
  // write emits a password only inside the user name branch, so one on its own would be dropped.
  FUZZ_CHECK(!url->Password || url->Username, describe(*url));

  // The parts are compared, not the text, which may differ: "%7e" in a path comes back as "~".
  const std::string again = write(*url);
  auto reparsed = ParseURL(again);
  // The macro builds its message only on failure, so error() isn't called on a good result, and
  // the abort guards the dereference below.
  FUZZ_CHECK(reparsed.has_value(), Show(raw) + " written as " + Show(again) + " fails: " + reparsed.error().Message());
  FUZZ_CHECK(same(*url, *reparsed),
             Show(raw) + " gives " + describe(*url) + "; written as " + Show(again) + " gives " + describe(*reparsed));
  return 0;
}
