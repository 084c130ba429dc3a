#include "releases/content_type.h"

#include "base/text.h"
#include "mime/media_type.h"
#include "mime/sniff.h"

namespace tidewell::releases {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

}  // namespace

std::string detectContentType(std::string_view head, std::string_view declared) {
  std::string sniffed = mime::SniffContentType(head);
  if (!sniffed.empty() && sniffed != kOctetStream) return sniffed;

  const std::string_view trimmed = base::TrimSpace(declared);
  if (!trimmed.empty()) {
    // The parser also takes a bare disposition word ("zip"), which is no media type.
    auto parsed = mime::ParseMediaType(trimmed);
    if (parsed && parsed->Type.find('/') != std::string::npos) return parsed->Type;
  }
  return std::string(kOctetStream);
}

}  // namespace tidewell::releases
