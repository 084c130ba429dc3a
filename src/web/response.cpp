/*
 * Collects an answer's body as an ordered list of pieces with a running byte total beside it,
 * where every kind of write fixes the status before it looks at the length, so that even an empty
 * one settles it at 200.
 */
#include "web/response.h"

namespace tidewell::web {

void Response::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

void Response::Write(std::string_view bytes) {
  WriteHeader(200);
  if (bytes.empty()) return;
  if (!body_.empty() && std::holds_alternative<std::string>(body_.back())) {
    std::get<std::string>(body_.back()).append(bytes);
  } else {
    body_.emplace_back(std::string(bytes));
  }
  bodyBytes_ += static_cast<std::int64_t>(bytes.size());
}

void Response::WriteString(std::string bytes) {
  if (!body_.empty() && std::holds_alternative<std::string>(body_.back())) return Write(bytes);
  WriteHeader(200);
  if (bytes.empty()) return;
  // Counted before the move, which leaves bytes with an unspecified size.
  bodyBytes_ += static_cast<std::int64_t>(bytes.size());
  body_.emplace_back(std::move(bytes));
}

void Response::WriteFile(FileRange range) {
  WriteHeader(200);
  if (range.Length <= 0) return;
  bodyBytes_ += range.Length;
  body_.emplace_back(std::move(range));
}

void Response::WriteStream(StreamRange range) {
  WriteHeader(200);
  if (range.Length <= 0) return;
  bodyBytes_ += range.Length;
  body_.emplace_back(std::move(range));
}

void Response::ResetBody() {
  // Dropping a piece that is the last owner of its file or stream runs that tally's OnClose
  // callbacks here.
  body_.clear();
  bodyBytes_ = 0;
}

std::optional<PieceSource> SourceOf(const Response::Piece& piece) {
  if (const auto* file = std::get_if<FileRange>(&piece)) return PieceSource{file->File.get(), file->Offset};
  if (const auto* stream = std::get_if<StreamRange>(&piece)) return PieceSource{stream->Source.get(), stream->Offset};
  return std::nullopt;
}

}  // namespace tidewell::web
