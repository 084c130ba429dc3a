/*
 * Reads a multipart/form-data body as a stream and collects it into a form. MultipartReader moves
 * bytes from the body through one buffer: NextPart() finds a delimiter and parses the part's
 * header, then Read() hands out content until the next delimiter, with state_ recording where in
 * the body the reader stands. MultipartForm::Read() drives that loop, keeping plain values in
 * memory under a budget and sending files through a SpoolWriter to temporary files that the form
 * deletes when it is destroyed. Request::ParseMultipartForm() ties this to a request and stores
 * the outcome.
 */
#include "web/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "mime/media_type.h"
#include "web/spool_writer.h"

namespace tidewell::web {

using detail::SpoolWriter;

namespace {

// Bytes read and written per step: large enough that a fast upload costs few
// system calls, small enough to keep many concurrent uploads cheap.
constexpr std::size_t kChunk = 128 << 10;
// A file part's bytes handed to the background per step: large enough that the
// hand-off between threads costs little, small enough for many concurrent uploads.
constexpr std::size_t kSpoolPiece = 512 << 10;
// One part's header block; real ones are a few hundred bytes.
constexpr std::size_t kMaxPartHeader = 16 << 10;
// Room for field values beyond the in-memory threshold.
constexpr std::int64_t kValueReserve = 10 << 20;

base::Error malformed(std::string_view what) { return base::Error("multipart: " + std::string(what)); }

base::Error sysError(std::string_view op, int err) { return base::SysError("multipart: " + std::string(op), err); }

// The last element of a slash-separated path, as clients may send full paths.
std::string baseName(std::string_view name) {
  // Trailing slashes go first: "a/b/" gives "b", and "//" shrinks to "/", which is kept as it is.
  if (name.empty()) return {};
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos && name.size() > 1) {
    name = name.substr(slash + 1);
  }
  return std::string(name);
}

class FileReader final : public base::Reader {
 public:
  explicit FileReader(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::Fail(sysError("read spool file", errno));
    }
  }

 private:
  base::UniqueFd fd_;
};

}  // namespace

base::Result<std::string> MultipartBoundary(std::string_view contentType) {
  auto media = mime::ParseMediaType(contentType);
  if (!media || media->Type != "multipart/form-data") {
    return base::Fail("request Content-Type isn't multipart/form-data");
  }
  auto it = media->Params.find("boundary");
  // An empty boundary would make a bare "--" count as the delimiter.
  if (it == media->Params.end() || it->second.empty()) {
    return base::Fail("no multipart boundary param in Content-Type");
  }
  return it->second;
}

// Holds a reference to body, which must outlive the reader. For the boundary "B", boundary_ is
// "--B" and delimiter_ is "\r\n--B"; NextPart() changes the latter for bodies with bare line
// feeds.
MultipartReader::MultipartReader(base::Reader& body, std::string_view boundary)
    : body_(body),
      boundary_("--" + std::string(boundary)),
      delimiter_("\r\n--" + std::string(boundary)),
      buffer_(kChunk * 2) {}

// Adds bytes behind the unread range, begin_ to end_; false means the body has ended. It can move
// or reallocate the buffer, so views and pointers taken before the call are no longer valid.
base::Result<bool> MultipartReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Leaves at least kChunk bytes of room, so that a read never gets an empty span, whose 0 would
  // pass for the end of the body.
  if (buffer_.size() - end_ < kChunk) buffer_.resize(end_ + kChunk);
  auto n = body_.Read(std::span<char>(buffer_.data() + end_, buffer_.size() - end_));
  if (!n) return base::Fail(n.error());
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ += *n;
  return true;
}

// The next line with its terminator ("\n" or "\r\n"), or what is left at the end;
// a line of more than limit bytes fails however it arrives.
base::Result<std::string> MultipartReader::readLine(std::size_t limit) {
  // Counted from begin_, so it stays right when fill() moves the data, and bytes already searched
  // are not searched again.
  std::size_t searched = 0;
  for (;;) {
    const std::string_view data(buffer_.data() + begin_, end_ - begin_);
    if (const std::size_t nl = data.find('\n', searched); nl != std::string_view::npos) {
      if (nl + 1 > limit) return base::Fail(malformed("line too long"));
      std::string line(data.substr(0, nl + 1));
      begin_ += nl + 1;
      return line;
    }
    searched = data.size();
    // Without this check a line that never ends would make the buffer grow without bound.
    if (data.size() > limit) return base::Fail(malformed("line too long"));
    auto more = fill();
    if (!more) return base::Fail(more.error());
    if (!*more) {
      // fill() may have moved the bytes to the front of the buffer.
      std::string line(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      return line;
    }
  }
}

base::Result<MultipartPart> MultipartReader::readPartHeader() {
  MultipartPart part;
  std::size_t total = 0;
  for (;;) {
    auto line = readLine(kMaxPartHeader);
    if (!line) return base::Fail(line.error());
    // Each line has its own limit in readLine(), but many short lines could still add up;
    // terminators count too.
    total += line->size();
    if (total > kMaxPartHeader) return base::Fail(malformed("part header too large"));
    if (line->empty() || line->back() != '\n') return base::Fail(malformed("unexpected end of body"));
    std::string_view text(*line);
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) break;
    if (text.front() == ' ' || text.front() == '\t') {
      return base::Fail(malformed("malformed part header line " + base::Quote(text)));
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return base::Fail(malformed("malformed part header line " + base::Quote(text)));
    }
    const std::string_view name = text.substr(0, colon);
    const std::string_view value = text.substr(colon + 1);
    // Blanks before the value are dropped, those after it stay. A value of blanks alone becomes
    // empty.
    const auto trimmed = value.find_first_not_of(" \t");
    part.Header.Add(name, trimmed == std::string_view::npos ? std::string_view() : value.substr(trimmed));
  }
  // With another disposition, or none, both names stay empty and MultipartForm::Read() skips the
  // part.
  if (auto disposition = mime::ParseMediaType(part.Header.Get("Content-Disposition"));
      disposition && disposition->Type == "form-data") {
    if (auto it = disposition->Params.find("name"); it != disposition->Params.end()) part.FormName = it->second;
    if (auto it = disposition->Params.find("filename"); it != disposition->Params.end()) {
      part.FileName = baseName(it->second);
    }
  }
  return part;
}

base::Result<std::optional<MultipartPart>> MultipartReader::NextPart() {
  // What the caller left unread of the current part is read and dropped, which brings the reader
  // to the next delimiter.
  if (state_ == State::Content) {
    std::array<char, 8192> skip{};
    for (;;) {
      auto n = Read(skip);
      if (!n) return base::Fail(n.error());
      if (*n == 0) break;
    }
  }
  switch (state_) {
    case State::Done:
      return std::nullopt;
    case State::Content:
      return base::Fail(malformed("part did not end"));
    case State::Preamble:
      // Lines before the first delimiter are a preamble and do not count.
      for (;;) {
        auto line = readLine(kMaxPartHeader);
        if (!line) return base::Fail(line.error());
        if (line->empty()) return base::Fail(malformed("no opening boundary"));
        std::string_view text(*line);
        // Looked at before the terminator is stripped: "--B\n" gives true, "--B\r\n" and a last
        // line without a terminator give false.
        const bool lfOnly = text.back() == '\n' && (text.size() < 2 || text[text.size() - 2] != '\r');
        while (!text.empty() &&
               (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
          text.remove_suffix(1);
        }
        if (text == boundary_ + "--") {
          state_ = State::Done;
          return std::nullopt;
        }
        if (text == boundary_) {
          if (lfOnly) {
            newline_ = "\n";
            delimiter_ = "\n" + boundary_;
          }
          break;
        }
      }
      break;
    case State::AfterDelimiter: {
      // Two bytes are needed to tell the closing "--" from the end of a delimiter line.
      while (end_ - begin_ < 2) {
        auto more = fill();
        if (!more) return base::Fail(more.error());
        if (!*more) return base::Fail(malformed("unexpected end of body"));
      }
      if (buffer_[begin_] == '-' && buffer_[begin_ + 1] == '-') {
        state_ = State::Done;
        return std::nullopt;
      }
      auto line = readLine(kMaxPartHeader);
      if (!line) return base::Fail(line.error());
      if (line->find_first_not_of(" \t\r\n") != std::string::npos || line->empty() || line->back() != '\n') {
        return base::Fail(malformed("malformed delimiter line"));
      }
      break;
    }
  }
  auto part = readPartHeader();
  if (!part) return base::Fail(part.error());
  state_ = State::Content;
  return std::optional<MultipartPart>(*std::move(part));
}

// Returns 0 at the end of the part, and also for an empty buffer, so callers must pass some room.
// A short count does not mean the end.
base::Result<std::size_t> MultipartReader::Read(std::span<char> buffer) {
  auto view = readView(buffer.size());
  if (!view) return base::Fail(view.error());
  if (!view->empty()) std::memcpy(buffer.data(), view->data(), view->size());
  return view->size();
}

// Hands out content without copying. The view points into buffer_ and must be used up before the
// next call that may fill it.
base::Result<std::string_view> MultipartReader::readView(std::size_t max) {
  if (state_ != State::Content || max == 0) return std::string_view();
  auto take = [&](std::size_t n) {
    const std::string_view taken(buffer_.data() + begin_, std::min(n, max));
    begin_ += taken.size();
    return taken;
  };
  for (;;) {
    const std::string_view data(buffer_.data() + begin_, end_ - begin_);
    const std::size_t at = data.find(delimiter_);
    if (at == std::string_view::npos) {
      // Keep a tail that could be the start of a delimiter split across reads.
      const std::size_t safe = data.size() >= delimiter_.size() ? data.size() - (delimiter_.size() - 1) : 0;
      // With the 5-byte delimiter "\r\n--B" and 10 bytes that do not contain it, 6 are handed out
      // and 4 are kept; handing out all 10 could give away the start of a delimiter as content.
      if (safe > 0) return take(safe);
    } else if (at > 0) {
      return take(at);
    } else {
      // A delimiter is followed by "--", blanks or a line break; anything else is content.
      const std::string_view rest = data.substr(delimiter_.size());
      if (rest.size() >= 2) {
        const bool real =
            rest.starts_with("--") || rest.starts_with(newline_) || rest.front() == ' ' || rest.front() == '\t';
        if (real) {
          // The bytes after the delimiter stay in the buffer for NextPart(), which decides between
          // a further part and the end.
          begin_ += delimiter_.size();
          state_ = State::AfterDelimiter;
          return std::string_view();
        }
        // Text such as "\r\n--Bx" just resembles a delimiter. Taking its full length, or as much
        // as max allows, moves past the match so that the search goes on behind it.
        return take(delimiter_.size());
      }
    }
    auto more = fill();
    if (!more) return base::Fail(more.error());
    if (!*more) return base::Fail(malformed("unexpected end of body"));
  }
}

base::Result<std::unique_ptr<base::Reader>> MultipartFile::Open() const {
  // A descriptor per call gives each reader its own position. The file must still exist, so open
  // it while the form lives.
  base::UniqueFd fd(::open(spoolPath_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(sysError("open spool file", errno));
  return std::make_unique<FileReader>(std::move(fd));
}

MultipartForm::~MultipartForm() {
  for (const MultipartFile& file : files_) {
    // The path is empty when creating the file failed, and then there is nothing to remove.
    if (!file.spoolPath_.empty()) ::unlink(file.spoolPath_.c_str());
  }
}

const MultipartFile* MultipartForm::File(std::string_view name) const {
  for (const MultipartFile& file : files_) {
    if (file.FieldName == name) return &file;
  }
  return nullptr;
}

base::Result<std::unique_ptr<MultipartForm>> MultipartForm::Read(base::Reader& body, std::string_view boundary,
                                                                 std::int64_t maxMemory, std::string_view spoolDir,
                                                                 const FilePartObservers& observe) {
  std::unique_ptr<MultipartForm> form(new MultipartForm());
  const std::int64_t memory = std::max<std::int64_t>(maxMemory, 0);
  // Headers and values share this budget; file contents do not count. A maxMemory of 1 << 20 gives
  // 11 << 20 bytes, and a sum that would overflow is capped at the largest value.
  std::int64_t valueBudget = memory > std::numeric_limits<std::int64_t>::max() - kValueReserve
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : memory + kValueReserve;
  std::string dir(spoolDir);
  if (dir.empty()) dir = std::filesystem::temp_directory_path().string();

  MultipartReader reader(body, boundary);
  std::vector<char> chunk(kChunk);
  for (;;) {
    auto next = reader.NextPart();
    if (!next) return base::Fail(next.error());
    if (!*next) break;
    MultipartPart& part = **next;
    for (const Headers::Field& field : part.Header.Fields()) {
      valueBudget -= static_cast<std::int64_t>(field.first.size() + field.second.size());
    }
    if (valueBudget < 0) return base::Fail(ErrBodyTooLarge);
    if (part.FormName.empty()) continue;

    if (part.FileName.empty()) {
      std::string value;
      for (;;) {
        auto n = reader.Read(chunk);
        if (!n) return base::Fail(n.error());
        if (*n == 0) break;
        value.append(chunk.data(), *n);
        // Checked after the append, so value can pass the budget by at most one chunk before the
        // call fails.
        if (static_cast<std::int64_t>(value.size()) > valueBudget) return base::Fail(ErrBodyTooLarge);
      }
      valueBudget -= static_cast<std::int64_t>(value.size());
      form->values_[part.FormName].push_back(std::move(value));
      continue;
    }

    // A file goes to its spool file from its first byte: holding even a part of
    // it in memory would make many concurrent uploads cost their size in RAM.
    // Registered before anything is written, so that the form removes its spool file on every path.
    MultipartFile& file = form->files_.emplace_back();
    file.FieldName = part.FormName;
    file.FileName = part.FileName;
    file.Header = std::move(part.Header);
    std::string path = dir + "/multipart-XXXXXX";
    // mkostemp() writes the chosen name over the X characters, so path is moved into the file
    // after the call.
    base::UniqueFd spool(::mkostemp(path.data(), O_CLOEXEC));
    if (!spool.Valid()) return base::Fail(sysError("create spool file", errno));
    file.spoolPath_ = std::move(path);
    // Hashing, observing and writing a piece overlap with receiving the next one.
    const std::vector<std::shared_ptr<base::ChunkObserver>> observers =
        observe ? observe(file.FieldName) : std::vector<std::shared_ptr<base::ChunkObserver>>{};
    std::vector<base::ChunkObserver*> watching;
    for (const auto& observer : observers) watching.push_back(observer.get());
    // Declared after spool and observers, so it is destroyed before them on an early return: it is
    // given a raw descriptor and raw pointers.
    SpoolWriter writer(spool.Get(), kSpoolPiece, std::move(watching));
    for (bool end = false; !end;) {
      const std::span<char> piece = writer.Buffer();
      std::size_t filled = 0;
      while (filled < piece.size()) {
        auto n = reader.Read(piece.subspan(filled));
        if (!n) return base::Fail(n.error());
        if (*n == 0) {
          end = true;
          break;
        }
        filled += *n;
      }
      // Reached with an empty file, or when the size is an exact multiple of the piece size.
      if (filled == 0) break;
      const std::string_view bytes(piece.data(), filled);
      file.Size += static_cast<std::int64_t>(filled);
      // The head is copied before Submit() gives the buffer away.
      if (file.Head.size() < kMultipartHeadBytes) {
        file.Head.append(bytes.substr(0, kMultipartHeadBytes - file.Head.size()));
      }
      if (auto submitted = writer.Submit(filled); !submitted) return base::Fail(submitted.error());
    }
    auto digest = writer.Finish();
    if (!digest) return base::Fail(digest.error());
    file.SHA256 = std::move(digest->SHA256);
    file.SHA512 = std::move(digest->SHA512);
    // Closed here rather than by the destructor: a failed close can mean lost data.
    if (::close(spool.Release()) != 0) return base::Fail(sysError("close spool file", errno));
  }
  return form;
}

base::Result<void> Request::ParseMultipartForm(std::int64_t maxMemory) {
  if (multipartResult_) return *multipartResult_;
  auto finish = [&](base::Result<void> result) {
    multipartResult_ = result;
    return result;
  };
  // For a multipart body ParseForm() parses the query alone and leaves the body unread. If the
  // query is malformed, the body is not read at all.
  if (auto parsed = ParseForm(); !parsed) return finish(parsed);
  auto boundary = MultipartBoundary(Header.Get("Content-Type"));
  if (!boundary) return finish(base::Fail(boundary.error()));
  auto form = MultipartForm::Read(Body(), *boundary, maxMemory, SpoolDir, ObserveFileParts);
  if (!form) return finish(base::Fail(form.error()));
  // Copied into postForm_ so that FormValue() finds them; the form keeps its own.
  for (const auto& [name, values] : (*form)->Values()) {
    auto& into = postForm_[name];
    into.insert(into.end(), values.begin(), values.end());
  }
  // Set on success only; after a failure the partial form has been destroyed along with its spool
  // files.
  multipart_ = std::shared_ptr<MultipartForm>(std::move(*form));
  return finish({});
}

}  // namespace tidewell::web
