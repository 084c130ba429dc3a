/*
 * Turns an open file or a stream into an HTTP answer. Both public overloads feed one shared
 * routine with two callbacks, one that wraps a byte range of the source as a body piece and one
 * that supplies bytes for sniffing. That routine settles preconditions, then the content type,
 * then the ranges, and builds the whole list of pieces before it writes the status, because the
 * length and headers depend on that list. Content pieces only describe a range, so no body content
 * is read here except for sniffing.
 */
#include "web/serve_file.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "mime/extension.h"
#include "mime/sniff.h"
#include "web/byte_range.h"
#include "web/conditional.h"
#include "web/text_error.h"

namespace tidewell::web {
namespace {

// The extension of the last element of name, with its dot ("" when none).
std::string_view extension(std::string_view name) {
  // Scans backwards, so the last dot wins: "a/b.tar.gz" gives ".gz", while "v1.2/readme" meets the
  // slash first and gives "".
  for (std::size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/') break;
    if (name[i - 1] == '.') return name.substr(i - 1);
  }
  return {};
}

// Up to the first kSniffLength bytes of the file; fewer on a short file or a read error.
std::string head(const FileHandle& file) {
  std::string buf(mime::kSniffLength, '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    // pread takes an explicit offset and leaves the descriptor's own position alone, so sniffing
    // does not disturb other users of the handle.
    const ssize_t n = ::pread(file.Fd(), buf.data() + got, buf.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  buf.resize(got);
  return buf;
}

std::string contentRange(const ByteRange& r, std::int64_t size) {
  // The end position is inclusive, hence the -1: Start 0, Length 500 and size 1234 give "bytes
  // 0-499/1234". Length must be at least 1.
  return "bytes " + std::to_string(r.Start) + "-" + std::to_string(r.Start + r.Length - 1) + "/" + std::to_string(size);
}

// What a source that cannot be sniffed is sent as.
constexpr std::string_view kUnknownType = "application/octet-stream";

// The answer over a content source: piece makes the body piece for a range
// of it, sniffHead gives its first bytes (nullopt when it cannot).
void serve(Response& w, const Request& r, std::string_view name, base::Time modTime, std::int64_t size,
           const std::function<Response::Piece(std::int64_t offset, std::int64_t length)>& piece,
           const std::function<std::optional<std::string>()>& sniffHead) {
  SetLastModified(w, modTime);
  const PreconditionOutcome pre = CheckPreconditions(w, r, modTime);
  if (pre.Answered) return;

  // Kept apart from the header because a multipart answer overwrites Content-Type, while each of
  // its parts still has to name this type.
  std::string type;
  if (w.Header().Has("Content-Type")) {
    type = std::string(w.Header().Get("Content-Type"));
  } else {
    type = mime::TypeByExtension(extension(name));
    if (type.empty()) {
      const std::optional<std::string> first = sniffHead();
      type = first ? mime::SniffContentType(*first) : std::string(kUnknownType);
    }
    w.Header().Set("Content-Type", type);
  }
  // Comes after the preconditions, so a 304 or 412 goes out whatever the size is.
  if (size < 0) {
    TextError(w, 500, "negative content size computed");
    return;
  }

  // Parses the range the precondition check left in force, not the request's own header, so that a
  // stale If-Range takes effect.
  base::Result<std::vector<ByteRange>> parsed = ParseRange(pre.Range, size);
  std::vector<ByteRange> ranges;
  if (parsed) {
    ranges = std::move(*parsed);
  } else if (!base::Is(parsed.error(), ErrNoOverlap)) {
    TextError(w, 416, parsed.error().Message());
    return;
  } else if (size > 0) {  // an empty file is sent whole: some clients add a Range to every request
    w.Header().Set("Content-Range", "bytes */" + std::to_string(size));
    TextError(w, 416, parsed.error().Message());
    return;
  }
  // An empty list from here on means the whole file with status 200.
  if (IgnoreRanges(ranges, size)) ranges.clear();

  int status = 200;
  std::vector<Response::Piece> body;
  std::int64_t sendSize = size;
  if (ranges.size() == 1) {
    status = 206;
    sendSize = ranges[0].Length;
    w.Header().Set("Content-Range", contentRange(ranges[0], size));
    body.push_back(piece(ranges[0].Start, ranges[0].Length));
  } else if (ranges.size() > 1) {
    base::CryptoRandom random;
    base::Result<std::string> bytes = base::RandomBytes(random, 30);
    if (!bytes) {
      TextError(w, 500, "500 Internal Server Error");
      return;
    }
    const std::string boundary = base::HexEncode(*bytes);
    status = 206;
    sendSize = 0;
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a delimiter belongs to the delimiter, not to the preceding part's
      // data, so the first one goes without it.
      std::string part = (i == 0 ? "--" : "\r\n--") + boundary + "\r\n";
      part += "Content-Range: " + contentRange(ranges[i], size) + "\r\n";
      part += "Content-Type: " + type + "\r\n\r\n";
      // Must run before the move below, which leaves part without its text. The sum has to match
      // the pieces byte for byte, since it becomes Content-Length.
      sendSize += static_cast<std::int64_t>(part.size()) + ranges[i].Length;
      body.emplace_back(std::move(part));
      body.push_back(piece(ranges[i].Start, ranges[i].Length));
    }
    std::string close = "\r\n--" + boundary + "--\r\n";
    sendSize += static_cast<std::int64_t>(close.size());
    body.emplace_back(std::move(close));
  } else {
    body.push_back(piece(0, size));
  }

  w.Header().Set("Accept-Ranges", "bytes");
  // A whole file under a preset Content-Encoding is being re-encoded by a wrapper: its length is unknown here.
  if (!ranges.empty() || w.Header().Get("Content-Encoding").empty()) {
    w.Header().Set("Content-Length", std::to_string(sendSize));
  }
  w.WriteHeader(status);
  // HEAD gets the same status and headers as GET, Content-Length included; the pieces built above
  // are simply dropped.
  if (r.Method == "HEAD") return;
  for (Response::Piece& part : body) {
    if (auto* text = std::get_if<std::string>(&part)) {
      w.Write(*text);
    } else if (auto* file = std::get_if<FileRange>(&part)) {
      w.WriteFile(std::move(*file));
    } else {
      w.WriteStream(std::get<StreamRange>(std::move(part)));
    }
  }
}

}  // namespace

void ServeContent(Response& w, const Request& r, std::string_view name, base::Time modTime,
                  std::shared_ptr<FileHandle> file, std::int64_t size) {
  serve(
      w, r, name, modTime, size,
      [&](std::int64_t offset, std::int64_t length) -> Response::Piece {
        // Copies the shared pointer, so the handle outlives this call until the piece has been
        // sent.
        return FileRange{file, offset, length};
      },
      [&] { return std::optional<std::string>(head(*file)); });
}

void ServeContent(Response& w, const Request& r, std::string_view name, base::Time modTime,
                  std::shared_ptr<StreamSource> source, std::int64_t size) {
  serve(
      w, r, name, modTime, size,
      [&](std::int64_t offset, std::int64_t length) -> Response::Piece {
        return StreamRange{source, offset, length};
      },
      [] { return std::optional<std::string>(); });
}

}  // namespace tidewell::web
