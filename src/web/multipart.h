// multipart/form-data bodies: a streaming part reader, and the parsed form
// that keeps field values in memory and spools file parts to disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/reader.h"
#include "web/headers.h"
#include "web/request.h"

namespace tidewell::web {

// The boundary of a "multipart/form-data; boundary=..." Content-Type. Errors: "request
// Content-Type isn't multipart/form-data", "no multipart boundary param in Content-Type".
[[nodiscard]] base::Result<std::string> MultipartBoundary(std::string_view contentType);

// The header of one part.
struct MultipartPart {
  Headers Header;
  std::string FormName;  // the name of a form-data Content-Disposition; "" otherwise
  std::string FileName;  // the last path element of its filename parameter; "" for a plain field
};

// Reads a multipart body one part at a time, holding only a small buffer. Body errors
// (ErrBodyTooLarge, timeouts) pass through unchanged; a malformed body is an error
// starting "multipart: ".
class MultipartReader {
 public:
  MultipartReader(base::Reader& body, std::string_view boundary);

  // Moves to the next part, skipping the rest of the current one; nullopt after the
  // closing delimiter.
  [[nodiscard]] base::Result<std::optional<MultipartPart>> NextPart();

  // Reads the current part's content; 0 at its end.
  [[nodiscard]] base::Result<std::size_t> Read(std::span<char> buffer);

 private:
  enum class State { Preamble, Content, AfterDelimiter, Done };

  // The next piece of the current part's content, at most max bytes, as a view
  // of the buffer (valid until the next call). Empty at its end.
  [[nodiscard]] base::Result<std::string_view> readView(std::size_t max);
  [[nodiscard]] base::Result<bool> fill();
  [[nodiscard]] base::Result<std::string> readLine(std::size_t limit);
  [[nodiscard]] base::Result<MultipartPart> readPartHeader();

  base::Reader& body_;
  std::string boundary_;   // "--" + boundary
  std::string delimiter_;  // line break + "--" + boundary
  std::string newline_ = "\r\n";
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  State state_ = State::Preamble;
};

// Leading bytes of a file part kept in memory: what content sniffing reads.
inline constexpr std::size_t kMultipartHeadBytes = 512;

// A file part of a parsed form.
class MultipartFile {
 public:
  std::string FieldName;
  std::string FileName;
  Headers Header;
  std::int64_t Size = 0;
  // Computed while the part was spooled, so that a consumer need not read the
  // file again: the SHA-256 and SHA-512 of the content (64 and 128 lower-case
  // hex digits) and its first kMultipartHeadBytes bytes.
  std::string SHA256;
  std::string SHA512;
  std::string Head;

  // A reader over the content, from the spool file.
  [[nodiscard]] base::Result<std::unique_ptr<base::Reader>> Open() const;
  // The spool file holding the content.
  [[nodiscard]] const std::string& SpoolPath() const { return spoolPath_; }

 private:
  friend class MultipartForm;
  std::string spoolPath_;
};

// A whole multipart/form-data body, parsed. Field values stay in memory; file
// parts are streamed to files in the spool directory in 32 KiB chunks, so that
// an upload costs the same memory whatever its size. The files are removed with
// the form.
class MultipartForm {
 public:
  // Parses body. Field values beyond maxMemory plus 10 MiB fail with ErrBodyTooLarge,
  // like a body over its limit. Nothing is left on disk after a failure. When
  // observe is set, the observers it gives for a file part see its content
  // beside the spool write; after a failure they may have seen only a part of it.
  [[nodiscard]] static base::Result<std::unique_ptr<MultipartForm>> Read(base::Reader& body, std::string_view boundary,
                                                                         std::int64_t maxMemory,
                                                                         std::string_view spoolDir,
                                                                         const FilePartObservers& observe = nullptr);
  ~MultipartForm();
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;

  [[nodiscard]] const FormValues& Values() const { return values_; }
  [[nodiscard]] const std::vector<MultipartFile>& Files() const { return files_; }
  // The first file part of field name, or nullptr.
  [[nodiscard]] const MultipartFile* File(std::string_view name) const;

 private:
  MultipartForm() = default;
  FormValues values_;
  std::vector<MultipartFile> files_;
};

}  // namespace tidewell::web
