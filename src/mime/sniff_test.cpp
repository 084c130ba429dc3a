/*
 * Feeds SniffContentType short byte strings, each with a name for failure messages, and compares
 * the media type it returns. The rows cover the signature table and its limits, such as letter
 * case, leading white space and the byte that must follow an HTML tag, then the fallback that
 * tells text from binary data. The last rows sit on either side of the sniffed length, where a
 * byte past the limit must not change the result.
 */
#include "mime/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::mime {
namespace {

using namespace std::string_literals;

struct SniffCase {
  std::string name;
  // Data with NUL bytes has to come from an s-suffixed literal or another std::string expression:
  // a plain literal is converted as a C string and would end at its first NUL.
  std::string data;
  std::string want;
};

// A minimal EBML header with the given DocType element body (size byte and string).
std::string ebmlHeader(const std::string& docType) {
  // The DocType ID 42 82 lands at offset 21, so docType starts at 23. For "\x84webm" matchesWebm
  // takes 0x84 as a one-byte size and finds "webm" at 24; with "\x88matroska" it finds no match,
  // and the control bytes in the header make the result binary.
  return "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08\x42\x82"s + docType +
         "\x42\x87\x81\x04\x42\x85\x81\x02"s;
}

// In the mp4 compatible-brand row the box size is octal 034, 28 bytes, which equals the data
// length; brands are read at 8, 16, 20 and 24, and mp41 at 24 matches. The version-field row has
// mp41 only at offset 12, which is skipped.
TEST(SniffContentTypeTest, Signatures) {
  const std::string html = "text/html; charset=utf-8";
  // The UTF-8 byte order mark signature and the fallback for data without binary bytes both give
  // this string.
  const std::string text = "text/plain; charset=utf-8";
  const std::string binary = "application/octet-stream";
  const SniffCase cases[] = {
      {"empty", "", text},
      {"html upper", "<HTML><BODY>hi</BODY></HTML>", html},
      {"html lower after white space", " \t\r\n\f<html>", html},
      {"doctype mixed case", "<!doctype Html><html>", html},
      {"single-letter tag", "<b>bold</b>", html},
      {"anchor with attributes", "<a href=\"x\">", html},
      {"comment", "<!-- note -->", html},
      {"tag needs a terminating byte", "<htmlx>", text},
      {"slash does not terminate a tag", "<br/>", text},
      {"tag alone without terminator", "<p", text},
      {"xml", "<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"xml after white space", "\n  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml is case-sensitive", "<?XML version=\"1.0\"?>", text},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf only at the very start", " %PDF-1.7\n", text},
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h\x00i"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00i\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", text},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"gif87a", "GIF87a\x01\x00"s, "image/gif"},
      {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"avi", "RIFF\x24\x00\x00\0AVI LIST"s, "video/avi"},
      {"aiff", "FORM\x00\x00\x00 AIFFCOMM"s, "audio/aiff"},
      {"mp3 with id3", "ID3\x04\x00\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      // Octal escapes before "ftyp", whose f would extend a hex escape.
      {"mp4 compatible brand", "\x00\x00\x00\034ftypisom\x00\x00\x02\x00isomiso2mp41"s, "video/mp4"},
      {"mp4 major brand", "\x00\x00\x00\020ftypmp42\x00\x00\x00\x00"s, "video/mp4"},
      {"mp4 brand in the version field does not count", "\x00\x00\x00\024ftypisommp41isom"s, binary},
      {"mp4 box larger than the data", "\x00\x00\x10\0ftypmp42\x00\x00\x00\x00"s, binary},
      {"webm", ebmlHeader("\x84webm"), "video/webm"},
      {"matroska is not webm", ebmlHeader("\x88matroska"), binary},
      {"woff", "wOFF\x00\x01\x00\x00"s, "font/woff"},
      {"woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
      {"ttf", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"otf", "OTTO\x00\x10"s, "font/otf"},
      {"font collection", "ttcf\x00\x02"s, "font/collection"},
      {"embedded opentype", std::string(34, '\x01') + "LP\x02\x00"s, "application/vnd.ms-fontobject"},
      {"gzip", "\x1F\x8B\x08\x00\x00\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm", "\0asm\x01\x00\x00\x00"s, "application/wasm"},
      {"shell script is plain text", "#!/bin/sh\necho hi\n", text},
      {"json is plain text", "{\"a\": 1}", text},
      {"utf-8 text", "caf\xC3\xA9 \xE2\x82\xAC\n", text},
      {"binary bytes", "\x01\x02\x03\x04", binary},
      {"a nul inside text", "hello\x00world"s, binary},
      {"escape is not binary data", "\x1B[1mbold\x1B[0m", text},
      {"binary byte at the last sniffed position", std::string(511, 'a') + "\x01", binary},
      {"binary byte just past the sniffed bytes", std::string(512, 'a') + "\x01", text},
      {"binary byte at position 600", std::string(600, 'a') + '\x00' + "tail", text},
  };
  for (const SniffCase& c : cases) {
    // The name identifies the row, as data may hold unprintable bytes.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SniffContentType(c.data), c.want);
  }
}

}  // namespace
}  // namespace tidewell::mime
