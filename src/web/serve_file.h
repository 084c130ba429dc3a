// Answers with the content of an open file, honouring byte ranges and
// conditional requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::web {

// Answers r with the size bytes of file as FileRange pieces (none for HEAD),
// which the connection sends later; the overload over a StreamSource the same
// with StreamRange pieces, each produced when the connection gets to it.
//
// - Last-Modified is modTime unless it is the zero Time; an ETag preset on w is
//   what If-Match, If-None-Match and If-Range compare with.
// - Preconditions as in conditional.h: 412, or 304 without representation headers.
// - A preset Content-Type is kept; otherwise the type comes from name's extension
//   or, failing that, from sniffing the file's first 512 bytes (a stream is not
//   read ahead to sniff: it goes as application/octet-stream).
// - One satisfiable range answers 206 with Content-Range; several answer 206
//   multipart/byteranges with a random boundary; ranges that IgnoreRanges
//   refuses (over 100, overlapping, or more bytes than the file) answer 200 with
//   the whole file; a stale If-Range ignores the Range header; a range beyond the
//   end answers 416 with Content-Range "bytes */SIZE" and the plain-text body
//   "invalid range: failed to overlap", a malformed one 416 "invalid range".
// - Accept-Ranges is "bytes"; Content-Length is set unless a Content-Encoding is
//   preset on a whole-file answer.
void ServeContent(Response& w, const Request& r, std::string_view name, base::Time modTime,
                  std::shared_ptr<FileHandle> file, std::int64_t size);
void ServeContent(Response& w, const Request& r, std::string_view name, base::Time modTime,
                  std::shared_ptr<StreamSource> source, std::int64_t size);

}  // namespace tidewell::web
