// multipart/form-data bodies (MultipartReader, MultipartForm::Read): the parts
// (header fields, names, file names, content) and the outcome do not depend on
// the pieces in which the body arrives or the sizes of the reads, skipping a
// part's content reads the same headers, the form holds exactly the parts
// that the reader sees, and nothing is left in the spool directory.
#include "web/multipart.h"

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/check.h"
#include "support/input.h"

namespace {

using tidewell::fuzz::Show;
using tidewell::fuzz::SplitReader;
using tidewell::fuzz::Splits;
using tidewell::web::Headers;
using tidewell::web::MultipartForm;
using tidewell::web::MultipartReader;

struct Part {
  std::vector<Headers::Field> fields;
  std::string formName;
  std::string fileName;
  std::string content;

  bool operator==(const Part&) const = default;
};

struct Outcome {
  std::vector<Part> parts;
  bool ok = false;
  std::string error;
};

std::string describe(const Outcome& o) {
  std::string out = o.ok ? "ok" : "error " + Show(o.error);
  for (const Part& p : o.parts) {
    out += "; part name=" + Show(p.formName) + " file=" + Show(p.fileName) + " content=" + Show(p.content);
    for (const auto& [name, value] : p.fields) out += " " + Show(name) + ":" + Show(value);
  }
  return out;
}

// The same outcome. After an error the content of the last part may stop at
// different points: a tail that could begin a delimiter is held back, and how
// much that is depends on the read sizes.
bool same(const Outcome& a, const Outcome& b) {
  if (a.ok != b.ok || a.error != b.error || a.parts.size() != b.parts.size()) return false;
  if (a.ok || a.parts.empty()) return a.parts == b.parts;
  for (std::size_t i = 0; i + 1 < a.parts.size(); ++i) {
    if (!(a.parts[i] == b.parts[i])) return false;
  }
  const Part& x = a.parts.back();
  const Part& y = b.parts.back();
  return x.fields == y.fields && x.formName == y.formName && x.fileName == y.fileName &&
         (x.content.starts_with(y.content) || y.content.starts_with(x.content));
}

// Reads every part; readSpec chooses the read sizes ("" reads 64 KiB at a time).
Outcome readParts(std::string_view body, std::string_view boundary, std::string_view arrival, std::string_view readSpec,
                  bool readContent) {
  SplitReader source(body, arrival);
  MultipartReader reader(source, boundary);
  Splits sizes(readSpec);
  Outcome out;
  std::vector<char> buffer(64 << 10);
  for (;;) {
    FUZZ_CHECK(out.parts.size() <= body.size(), "more parts than bytes");
    auto next = reader.NextPart();
    if (!next) {
      out.error = next.error().Message();
      return out;
    }
    if (!*next) break;
    Part& part = out.parts.emplace_back();
    part.fields = (*next)->Header.Fields();
    part.formName = (*next)->FormName;
    part.fileName = (*next)->FileName;
    FUZZ_CHECK(part.fileName.find('/') == std::string::npos || part.fileName == "/", Show(part.fileName));
    if (!readContent) continue;
    for (;;) {
      auto n = reader.Read(std::span<char>(buffer.data(), sizes.Next(buffer.size())));
      if (!n) {
        out.error = n.error().Message();
        return out;
      }
      if (*n == 0) break;
      part.content.append(buffer.data(), *n);
    }
  }
  out.ok = true;
  // Past the end there is nothing more.
  auto after = reader.NextPart();
  FUZZ_CHECK(after && !*after, "a part after the closing delimiter");
  return out;
}

std::string readAll(tidewell::base::Reader& r) {
  std::string out;
  std::array<char, 4096> buffer{};
  for (;;) {
    auto n = r.Read(buffer);
    FUZZ_CHECK(n.has_value(), n.error().Message());
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

// A private spool directory, removed at exit.
struct SpoolDir {
  std::string path;
  SpoolDir() {
    std::string name = (std::filesystem::temp_directory_path() / "tidewell-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(name.data()) != nullptr, "mkdtemp");
    path = name;
  }
  ~SpoolDir() { std::filesystem::remove_all(path); }
  [[nodiscard]] bool Empty() const { return std::filesystem::is_empty(path); }
};

void checkForm(std::string_view body, std::string_view boundary, std::string_view arrival, std::int64_t maxMemory,
               const Outcome& want) {
  static const SpoolDir spool;
  {
    SplitReader source(body, arrival);
    auto form = MultipartForm::Read(source, boundary, maxMemory, spool.path);
    FUZZ_CHECK(form.has_value() == want.ok,
               describe(want) + "; the form: " + (form ? std::string("ok") : form.error().Message()));
    if (!form) {
      FUZZ_CHECK(form.error().Message() == want.error, form.error().Message());
    } else {
      tidewell::web::FormValues values;
      std::size_t files = 0;
      for (const Part& p : want.parts) {
        if (p.formName.empty()) continue;
        if (p.fileName.empty()) {
          values[p.formName].push_back(p.content);
          continue;
        }
        FUZZ_CHECK(files < (*form)->Files().size(), "file part " + Show(p.fileName) + " missing");
        const auto& file = (*form)->Files()[files++];
        FUZZ_CHECK(file.FieldName == p.formName && file.FileName == p.fileName && file.Header.Fields() == p.fields &&
                       file.Size == static_cast<std::int64_t>(p.content.size()),
                   "file part " + Show(file.FieldName) + " " + Show(file.FileName));
        if (!file.SpoolPath().empty()) {
          FUZZ_CHECK(std::filesystem::path(file.SpoolPath()).parent_path() == spool.path, file.SpoolPath());
        }
        auto content = file.Open();
        FUZZ_CHECK(content.has_value(), content.error().Message());
        FUZZ_CHECK(readAll(**content) == p.content, "content of " + Show(file.FileName));
        FUZZ_CHECK((*form)->File(p.formName) != nullptr, Show(p.formName));
      }
      FUZZ_CHECK(files == (*form)->Files().size(), "extra file parts");
      FUZZ_CHECK((*form)->Values() == values, describe(want));
    }
  }
  FUZZ_CHECK(spool.Empty(), "files left in the spool directory");
}

}  // namespace

// Input lines: the boundary; a control line whose first byte picks the
// in-memory limit (0, 8 bytes, 1 KiB, 1 MiB) and whose other bytes choose the
// pieces of arrival and the read sizes (see Splits); then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = tidewell::fuzz::AsText(data, size);
  const std::string_view boundary = tidewell::fuzz::TakeLine(input);
  std::string_view control = tidewell::fuzz::TakeLine(input);
  const std::string_view body = input;
  if (boundary.empty()) return 0;
  constexpr std::int64_t kLimits[] = {0, 8, 1 << 10, 1 << 20};
  const std::int64_t maxMemory = control.empty() ? 0 : kLimits[static_cast<unsigned char>(control[0]) % 4];
  if (!control.empty()) control.remove_prefix(1);

  const Outcome whole = readParts(body, boundary, "", "", true);
  const Outcome pieces = readParts(body, boundary, control, control, true);
  FUZZ_CHECK(same(whole, pieces), "at once: " + describe(whole) + "\n  in pieces: " + describe(pieces));

  // A failure in a part's content surfaces in the next NextPart when the content is skipped.
  const Outcome skipped = readParts(body, boundary, control, "", false);
  Outcome headers = whole;
  for (Part& p : headers.parts) p.content.clear();
  FUZZ_CHECK(same(headers, skipped), "read: " + describe(headers) + "\n  skipped: " + describe(skipped));

  checkForm(body, boundary, "", maxMemory, whole);
  checkForm(body, boundary, control, maxMemory, whole);
  return 0;
}
