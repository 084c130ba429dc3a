/*
 * Turns FeedRelease values into the text of YAML, JSON and RSS update feeds, building strings in
 * memory with no shared state. YAML and XML are concatenated by hand, with outside text passing
 * through yamlQuoted or xmlEscaped on its way in, while the JSON feeds fill an ordered document
 * that dump serializes. Dates are split into UTC fields by civil and then printed in the form a
 * feed expects. The two platform functions go the other way and map names from a request to
 * platform strings like those in FeedRelease::platform.
 */
#include "feeds/documents.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/text.h"
#include "base/timestamp.h"

namespace tidewell::feeds {
namespace {

using Json = nlohmann::ordered_json;

// Compact output on one line. The replace handler substitutes U+FFFD for invalid UTF-8; with the
// library's default handler, dump would throw on such notes or names.
std::string dump(const Json& doc) { return doc.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string hexEscape(const char* format, char32_t rune) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(rune));
  return buf;
}

// A YAML double-quoted scalar. Runes outside YAML's printable set, and line
// breaks, become escapes; invalid UTF-8 becomes U+FFFD first.
std::string yamlQuoted(std::string_view raw) {
  const std::string text = base::ToValidUTF8(raw);
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, pos);
    const std::string_view bytes = std::string_view(text).substr(pos, r.size);
    // Advanced before the switch because the escape cases continue straight to the next rune.
    pos += r.size;
    switch (r.rune) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (r.rune < 0x20 || (r.rune >= 0x7F && r.rune <= 0x9F)) {
      out += hexEscape("\\x%02X", r.rune);
    } else if (r.rune == 0x2028 || r.rune == 0x2029 || r.rune == 0xFEFF || r.rune == 0xFFFE || r.rune == 0xFFFF) {
      out += hexEscape("\\u%04X", r.rune);
    } else {
      out += bytes;
    }
  }
  out += '"';
  return out;
}

// Text for XML content (attribute: true also keeps tabs and line breaks from
// being read back as spaces). Runes XML 1.0 cannot carry become U+FFFD.
std::string xmlEscaped(std::string_view raw, bool attribute = false) {
  const std::string text = base::ToValidUTF8(raw);
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, pos);
    const std::string_view bytes = std::string_view(text).substr(pos, r.size);
    pos += r.size;
    switch (r.rune) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
      case '\n':
      case '\r':
        // An XML parser turns a literal tab or line break in an attribute into a space, but keeps
        // a character reference: a tab is written as &#9;. Element content needs no such
        // reference.
        if (attribute) {
          out += "&#" + std::to_string(static_cast<unsigned>(r.rune)) + ";";
        } else {
          out += bytes;
        }
        break;
      default:
        // Tab, line feed and carriage return were handled above, so the control characters left
        // here are ones XML 1.0 forbids even as references.
        if (r.rune < 0x20 || r.rune == 0xFFFE || r.rune == 0xFFFF) {
          base::AppendRune(out, base::kReplacementChar);
        } else {
          out += bytes;
        }
    }
  }
  return out;
}

// The UTC calendar date, time of day and weekday of one instant, split once for both date formats.
struct CivilTime {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::milliseconds> clock;
  std::chrono::weekday day;
};

// floor, unlike a truncating cast, keeps the time of day non-negative before 1970: one second
// before the epoch gives 1969-12-31 and 23:59:59, not a negative clock.
CivilTime civil(base::Time t) {
  const auto days = std::chrono::floor<std::chrono::days>(t);
  return {std::chrono::year_month_day{days},
          std::chrono::hh_mm_ss{std::chrono::floor<std::chrono::milliseconds>(t - days)}, std::chrono::weekday{days}};
}

// "2025-03-01T09:05:07.000Z", the form electron-builder writes.
std::string isoMillis(base::Time t) {
  const CivilTime c = civil(t);
  char buf[40];
  // The casts matter: snprintf reads its variadic arguments by the format, so each must be exactly
  // int or unsigned. A quarter second prints as .250.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(c.date.year()),
                static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                static_cast<int>(c.clock.hours().count()), static_cast<int>(c.clock.minutes().count()),
                static_cast<int>(c.clock.seconds().count()), static_cast<int>(c.clock.subseconds().count()));
  return buf;
}

// Encodes the whole multi-line text, not just its signature line. Callers check for an empty
// minisig first and leave the key out.
std::string tauriSignature(const FeedRelease& r) { return base::Base64Encode(r.minisig); }

// Drops the architecture, so darwin-aarch64 and darwin-x86_64 both give macos. The empty result,
// for Linux or no platform, tells Appcast to omit the attribute. The returned views point at
// literals and never dangle.
std::string_view sparkleOS(std::string_view platform) {
  if (platform.starts_with("darwin-")) return "macos";
  if (platform.starts_with("windows-")) return "windows";
  return "";
}

}  // namespace

// Names match exactly and case-sensitively, so "Latest" and "latest.yml" give nullopt.
std::optional<std::vector<std::string>> ElectronPlatforms(std::string_view file) {
  if (file == "latest") return std::vector<std::string>{"windows-x86_64"};
  if (file == "latest-mac") return std::vector<std::string>{"darwin-aarch64", "darwin-x86_64"};
  if (file == "latest-linux") return std::vector<std::string>{"linux-x86_64"};
  if (file == "latest-linux-arm64") return std::vector<std::string>{"linux-aarch64"};
  return std::nullopt;
}

std::optional<std::string> TauriPlatform(std::string_view target, std::string_view arch) {
  const bool knownTarget = target == "linux" || target == "darwin" || target == "windows";
  const bool knownArch = arch == "x86_64" || arch == "aarch64" || arch == "i686" || arch == "armv7";
  // Both parts must be on the lists before they are joined, so request text such as "linux/.."
  // never reaches the result.
  if (!knownTarget || !knownArch) return std::nullopt;
  return std::string(target) + "-" + std::string(arch);
}

std::string ElectronYaml(std::span<const FeedRelease> files) {
  // The release-level fields come from this member alone; later members add only their url, sha512
  // and size. front() on an empty span is undefined, hence the precondition.
  const FeedRelease& first = files.front();
  std::string out = "version: " + yamlQuoted(first.version) + "\nfiles:\n";
  for (const FeedRelease& f : files) {
    out += "  - url: " + yamlQuoted(f.url) + "\n";
    out += "    sha512: " + yamlQuoted(f.sha512Base64) + "\n";
    // Left unquoted so that a YAML parser reads a number, not a string.
    out += "    size: " + std::to_string(f.size) + "\n";
  }
  out += "releaseDate: " + yamlQuoted(isoMillis(first.date)) + "\n";
  out += "releaseName: " + yamlQuoted(first.name) + "\n";
  out += "releaseNotes: " + yamlQuoted(first.notes) + "\n";
  return out;
}

std::string TauriDynamicJson(const FeedRelease& release) {
  // ordered_json writes keys in the order they are first assigned, so moving these assignments
  // changes the document text.
  Json doc;
  doc["version"] = release.version;
  doc["url"] = release.url;
  if (!release.minisig.empty()) doc["signature"] = tauriSignature(release);
  doc["notes"] = release.notes;
  doc["pub_date"] = base::formatTimestamp(release.date);
  return dump(doc);
}

std::string TauriStaticJson(const FeedRelease& newest, std::span<const FeedRelease> platforms) {
  Json doc;
  doc["version"] = newest.version;
  doc["notes"] = newest.notes;
  doc["pub_date"] = base::formatTimestamp(newest.date);
  // Starts as an object so that no usable platform still gives {} rather than null.
  Json entries = Json::object();
  for (const FeedRelease& r : platforms) {
    if (r.platform.empty()) continue;
    Json entry = Json::object();
    if (!r.minisig.empty()) entry["signature"] = tauriSignature(r);
    entry["url"] = r.url;
    // If two members share a platform, the later one replaces the earlier one's entry.
    entries[r.platform] = std::move(entry);
  }
  doc["platforms"] = std::move(entries);
  return dump(doc);
}

// The names are fixed English tables, so the process locale cannot change them.
std::string RFC822Date(base::Time t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilTime c = civil(t);
  char buf[48];
  // c_encoding counts from Sunday as 0 and fits kDays directly, while months count from 1 and need
  // the subtraction. Milliseconds are dropped, not rounded: 05.999 prints as 05.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d +0000", kDays[c.day.c_encoding()],
                static_cast<unsigned>(c.date.day()), kMonths[static_cast<unsigned>(c.date.month()) - 1],
                static_cast<int>(c.date.year()), static_cast<int>(c.clock.hours().count()),
                static_cast<int>(c.clock.minutes().count()), static_cast<int>(c.clock.seconds().count()));
  return buf;
}

// Outside text must pass through xmlEscaped, with attribute set inside the enclosure tag. Sizes,
// dates and the os names are made here from plain characters and go in as they are. With no items
// the result is still a complete channel.
std::string Appcast(const AppcastChannel& channel, std::span<const FeedRelease> items) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
      "  <channel>\n";
  out += "    <title>" + xmlEscaped(channel.title) + "</title>\n";
  if (!channel.link.empty()) out += "    <link>" + xmlEscaped(channel.link) + "</link>\n";
  out += "    <description>" + xmlEscaped(channel.description) + "</description>\n";
  for (const FeedRelease& r : items) {
    // The display name may be empty; version 1.2.2 is then titled "Version 1.2.2".
    const std::string title = r.name.empty() ? "Version " + r.version : r.name;
    out += "    <item>\n";
    out += "      <title>" + xmlEscaped(title) + "</title>\n";
    out += "      <pubDate>" + RFC822Date(r.date) + "</pubDate>\n";
    out += "      <sparkle:version>" + xmlEscaped(r.build.empty() ? r.version : r.build) + "</sparkle:version>\n";
    out += "      <sparkle:shortVersionString>" + xmlEscaped(r.version) + "</sparkle:shortVersionString>\n";
    if (!r.notes.empty()) out += "      <description>" + xmlEscaped(r.notes) + "</description>\n";
    out += "      <enclosure url=\"" + xmlEscaped(r.url, true) + "\" length=\"" + std::to_string(r.size) +
           "\" type=\"" + xmlEscaped(r.mediaType, true) + "\"";
    if (const std::string_view os = sparkleOS(r.platform); !os.empty()) {
      out += " sparkle:os=\"" + std::string(os) + "\"";
    }
    if (!r.edSignatureBase64.empty()) out += " sparkle:edSignature=\"" + xmlEscaped(r.edSignatureBase64, true) + "\"";
    out += "/>\n";
    out += "    </item>\n";
  }
  out += "  </channel>\n</rss>\n";
  return out;
}

}  // namespace tidewell::feeds
