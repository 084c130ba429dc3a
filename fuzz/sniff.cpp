// SniffContentType: the answer is one of the known media types, depends only on
// the first 512 bytes, and says binary exactly when those hold a binary byte
// (unless a signature matched first).
#include "mime/sniff.h"

#include <cstdint>
#include <set>
#include <string>

#include "mime/media_type.h"
#include "support/check.h"
#include "support/input.h"

namespace {

using tidewell::fuzz::Show;
using tidewell::mime::kSniffLength;
using tidewell::mime::SniffContentType;

// Tab, line feed, form feed, carriage return and escape (0x09, 0x0A, 0x0C, 0x0D, 0x1B) fall in the
// gaps between the ranges and count as text. So do 0x7F and the bytes from 0x80 up, so UTF-8
// sequences alone never make an input binary.
bool binaryByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// The whole string is compared, charset parameter and spacing included, so a type newly returned
// by the sniffer has to be added here in exactly the same form or the first input that reaches it
// aborts.
const std::set<std::string, std::less<>> kTypes = {"text/html; charset=utf-8",
                                                   "text/xml; charset=utf-8",
                                                   "application/pdf",
                                                   "application/postscript",
                                                   "text/plain; charset=utf-16be",
                                                   "text/plain; charset=utf-16le",
                                                   "text/plain; charset=utf-8",
                                                   "image/x-icon",
                                                   "image/bmp",
                                                   "image/gif",
                                                   "image/webp",
                                                   "image/png",
                                                   "image/jpeg",
                                                   "audio/basic",
                                                   "audio/aiff",
                                                   "audio/mpeg",
                                                   "application/ogg",
                                                   "audio/midi",
                                                   "video/avi",
                                                   "audio/wave",
                                                   "video/mp4",
                                                   "video/webm",
                                                   "application/vnd.ms-fontobject",
                                                   "font/ttf",
                                                   "font/otf",
                                                   "font/collection",
                                                   "font/woff",
                                                   "font/woff2",
                                                   "application/x-gzip",
                                                   "application/zip",
                                                   "application/x-rar-compressed",
                                                   "application/wasm",
                                                   "application/octet-stream"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tidewell::fuzz::AsText(data, size);
  const std::string type = SniffContentType(input);
  FUZZ_CHECK(kTypes.contains(type), Show(type));
  auto parsed = tidewell::mime::ParseMediaType(type);
  FUZZ_CHECK(parsed.has_value(), Show(type));
  // The same bytes a second time: an answer that depended on state left by an earlier call would
  // differ here.
  FUZZ_CHECK(SniffContentType(input) == type, Show(input));

  // Only the head counts: cutting the rest off or replacing it changes nothing.
  const std::string_view head = input.substr(0, kSniffLength);
  // Up to kSniffLength bytes head is the whole input, so only longer inputs really test the cut.
  FUZZ_CHECK(SniffContentType(head) == type, Show(input));
  // A shorter head can't be extended: the added bytes would land inside the sniffed length and
  // could rightly change the answer.
  if (head.size() == kSniffLength) {
    std::string other(head);
    // The input reversed serves as a different tail, and it is there even when the input ends
    // exactly at the limit: 600 bytes give 512 + 600 = 1112.
    other.append(input.rbegin(), input.rend());
    FUZZ_CHECK(SniffContentType(other) == type, Show(input));
  }

  // Taken over head, not input, since a binary byte past the limit must not count. An empty input
  // leaves it false, so it may not be called application/octet-stream.
  bool binary = false;
  for (const char c : head) binary = binary || binaryByte(static_cast<unsigned char>(c));
  // One direction only: a binary byte doesn't force this type, as a signature can win first. PNG's
  // own signature holds 0x1A, which binaryByte accepts.
  if (type == "application/octet-stream") FUZZ_CHECK(binary, Show(head));
  // A UTF-8 byte order mark is itself a signature, so text that starts with one may hold binary
  // bytes and keep this type.
  if (type == "text/plain; charset=utf-8" && !head.starts_with("\xEF\xBB\xBF")) FUZZ_CHECK(!binary, Show(head));
  return 0;
}
