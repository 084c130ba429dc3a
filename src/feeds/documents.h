// The update feed documents that desktop updaters read: electron-updater's
// latest*.yml, Tauri v2's dynamic answer and static JSON, and Sparkle 2's
// appcast (which WinSparkle reads too). Built from plain values; choosing the
// releases, and checking their versions are semantic, is the caller's work.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace tidewell::feeds {

// One release file as the feeds describe it.
struct FeedRelease {
  std::string version;
  std::string build;  // "" when none
  std::string notes;
  std::string name;  // the release's display name
  base::Time date;
  std::string url;  // absolute download URL
  std::int64_t size = 0;
  std::string sha512Base64;
  std::string minisig;            // the .minisig text; "" when unsigned
  std::string edSignatureBase64;  // raw Ed25519 signature of the file; "" when unsigned
  std::string platform;           // "linux-x86_64", ...; "" for any
  std::string mediaType = "application/octet-stream";
};

// The platforms an electron-updater file name ("latest-mac", without ".yml")
// stands for, preferred first; none for another name.
//   latest -> windows-x86_64; latest-mac -> darwin-aarch64, darwin-x86_64
//   (both architectures share the file); latest-linux -> linux-x86_64;
//   latest-linux-arm64 -> linux-aarch64.
[[nodiscard]] std::optional<std::vector<std::string>> ElectronPlatforms(std::string_view file);

// The platform of a Tauri updater's {{target}} and {{arch}}: "<target>-<arch>"
// for a target of linux, darwin or windows and an arch of x86_64, aarch64, i686
// or armv7; none otherwise.
[[nodiscard]] std::optional<std::string> TauriPlatform(std::string_view target, std::string_view arch);

// electron-updater's latest*.yml: version, files (url, sha512, size) and the
// first file's releaseDate, releaseName and releaseNotes. Every text is a YAML
// double-quoted scalar, so notes with newlines, colons or quotes stay one value.
// files must not be empty; its first member names the release.
[[nodiscard]] std::string ElectronYaml(std::span<const FeedRelease> files);

// Tauri v2's dynamic answer: {"version", "url", "signature", "notes", "pub_date"};
// the signature (base64 of the .minisig text, Tauri's .sig form) is left out when unsigned.
[[nodiscard]] std::string TauriDynamicJson(const FeedRelease& release);

// Tauri v2's static file: {"version", "notes", "pub_date", "platforms": {platform:
// {"signature", "url"}}}, version, notes and date from newest, platforms from
// each member's platform (members without one are skipped).
[[nodiscard]] std::string TauriStaticJson(const FeedRelease& newest, std::span<const FeedRelease> platforms);

// The most items an appcast carries; the caller's query picks at most this many.
inline constexpr std::size_t kAppcastItems = 20;

struct AppcastChannel {
  std::string title;
  std::string link;  // absolute; "" leaves <link> out
  std::string description;
};

// A Sparkle 2 appcast (RSS 2.0 with the sparkle namespace), items in the given
// order (newest first): title, pubDate (RFC 822), sparkle:version (build when
// set, else version), sparkle:shortVersionString (version), description (the
// notes) and an enclosure with url, length, type, sparkle:edSignature when
// signed and sparkle:os for darwin-* and windows-* platforms.
[[nodiscard]] std::string Appcast(const AppcastChannel& channel, std::span<const FeedRelease> items);

// t as RFC 822 with a four-digit year, in UTC: "Mon, 02 Jan 2006 15:04:05 +0000".
[[nodiscard]] std::string RFC822Date(base::Time t);

}  // namespace tidewell::feeds
