/*
 * Checks multipart parsing on the streaming reader alone, on the parsed form with its spool files
 * and observers, and through a running server. Bodies come from a builder that joins parts with
 * one fixed boundary, or are spelled out by hand where the bytes must be malformed or unusual.
 * Some tests feed the same body in pieces of several sizes, since the result must not depend on
 * where a read ends. The form tests compare what was parsed with the input, then count the entries
 * of a temporary directory to see that spool files go away with the form or after a failure.
 */
#include "web/multipart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "base/crypto.h"
#include "support/http_client.h"
#include "support/readers.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/web_fixture.h"

namespace tidewell::web {
namespace {

using testing::ReadAll;
using testing::StringReader;

// Hand-written bodies and Content-Type headers below spell this value out, so a change here must
// be made there too.
constexpr std::string_view kBoundary = "XyZ123";

// The strings go into the body unescaped, so content holding a line break and a full delimiter
// line would end its part early.
struct PartSpec {
  std::string disposition;  // Content-Disposition value
  std::string content;
  std::string contentType;  // optional Content-Type line
};

// A preamble must bring its own line break at the end, because the first delimiter has to start a
// line. With no parts the result is just the closing delimiter between preamble and epilogue.
std::string multipartBody(const std::vector<PartSpec>& parts, std::string_view preamble = "",
                          std::string_view epilogue = "") {
  std::string body(preamble);
  for (const PartSpec& part : parts) {
    body += "--" + std::string(kBoundary) + "\r\n";
    body += "Content-Disposition: " + part.disposition + "\r\n";
    if (!part.contentType.empty()) body += "Content-Type: " + part.contentType + "\r\n";
    // The first line break makes the blank line that ends the part header. The one after the
    // content belongs to the next delimiter, so "Hello" must read back as 5 bytes, not 7.
    body += "\r\n" + part.content + "\r\n";
  }
  body += "--" + std::string(kBoundary) + "--\r\n";
  body += epilogue;
  return body;
}

// Counts direct entries only, without descending into subdirectories. The iterator throws if dir
// doesn't exist, so the directory has to outlive whatever is being checked.
std::size_t filesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(MultipartReaderTest, ReadsPartsWhateverTheReadSizes) {
  // Content that nearly holds the delimiter must come through unchanged.
  const std::string tricky = "line\r\n--XyZ12 and \r\n--XyZ123x and \r\n-- end";
  const std::string body =
      multipartBody({{"form-data; name=\"title\"", "Hello", ""},
                     {"form-data; name=\"upload\"; filename=\"C/dir/a.txt\"", tricky, "text/plain"},
                     {"form-data; name=\"empty\"", "", ""}},
                    "preamble line\r\n", "epilogue");
  // The delimiter with its line break is 10 bytes, so pieces of 1 or 7 bytes always split it
  // across reads, while 1 MiB can hold the whole body at once.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    StringReader source(body, chunk);
    MultipartReader reader(source, kBoundary);
    struct Seen {
      std::string name, file, type, content;
    };
    std::vector<Seen> seen;
    for (;;) {
      auto part = reader.NextPart();
      // Two layers are tested here: the Result is false on an error, and the optional inside it is
      // empty after the closing delimiter.
      ASSERT_TRUE(part) << part.error().Message();
      if (!*part) break;
      std::string content;
      // Deliberately tiny: "Hello" fills it exactly, so the end shows only on the next call, and
      // the 42 bytes of tricky need at least nine reads.
      char buffer[5];
      for (;;) {
        auto n = reader.Read(buffer);
        ASSERT_TRUE(n) << n.error().Message();
        // Zero means the end of this part, not of the body. The empty part gives it on the first
        // call.
        if (*n == 0) break;
        content.append(buffer, *n);
      }
      seen.push_back({(*part)->FormName, (*part)->FileName, std::string((*part)->Header.Get("Content-Type")), content});
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "title");
    EXPECT_EQ(seen[0].content, "Hello");
    EXPECT_EQ(seen[1].name, "upload");
    // The directories in "C/dir/a.txt" are dropped.
    EXPECT_EQ(seen[1].file, "a.txt");
    EXPECT_EQ(seen[1].type, "text/plain");
    // Includes a complete delimiter followed by "x", which stays content. A delimiter followed by
    // a space and other text is a malformed line instead, as the error cases below show.
    EXPECT_EQ(seen[1].content, tricky);
    EXPECT_EQ(seen[2].name, "empty");
    EXPECT_EQ(seen[2].content, "");
  }
}

// The delimiter is the very first byte of this body, with no preamble, and lines end in "\n"
// alone.
TEST(MultipartReaderTest, SkipsUnreadPartsAndAcceptsBareLineFeeds) {
  const std::string body =
      "--XyZ123\nContent-Disposition: form-data; name=\"a\"\n\nfirst\n"
      "--XyZ123\nContent-Disposition: form-data; name=\"b\"\n\nsecond\n--XyZ123--\n";
  StringReader source(body);
  MultipartReader reader(source, kBoundary);
  auto first = reader.NextPart();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->FormName, "a");
  // Nothing of part "a" has been read, so this call has to skip "first" itself before it finds the
  // next delimiter.
  auto second = reader.NextPart();
  ASSERT_TRUE(second && *second) << (second ? "end" : second.error().Message());
  EXPECT_EQ((*second)->FormName, "b");
  char buffer[64];
  auto n = reader.Read(buffer);
  ASSERT_TRUE(n);
  // One read is expected to deliver all 6 bytes, and the line feed before the closing delimiter
  // isn't among them.
  EXPECT_EQ(std::string(buffer, *n), "second");
  auto end = reader.NextPart();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// Goes through the form rather than the reader, so it also shows that the form hands on the
// reader's messages unchanged.
TEST(MultipartReaderTest, MalformedBodiesAreClearErrors) {
  const std::pair<const char*, std::string> cases[] = {
      {"multipart: no opening boundary", "no delimiter at all\r\n"},
      {"multipart: unexpected end of body", "--XyZ123\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end"},
      {"multipart: unexpected end of body", "--XyZ123\r\nContent-Disposition: form-data"},
      {"multipart: malformed part header line \"no colon here\"", "--XyZ123\r\nno colon here\r\n\r\nx\r\n--XyZ123--"},
      {"multipart: malformed delimiter line",
       "--XyZ123\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--XyZ123 junk\r\n"},
      {"multipart: line too long", "--XyZ123\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"},
      {"multipart: part header too large",
       [] {
         std::string body = "--XyZ123\r\n";
         // Each line is 7 + 1000 + 2 = 1009 bytes, short enough to pass the line limit, but twenty
         // of them make 20180 bytes and exceed the limit on the whole header. The single
         // 20000-byte value in the case before fails on its line instead.
         for (int i = 0; i < 20; ++i) body += "X-Pad: " + std::string(1000, 'a') + "\r\n";
         return body + "\r\n";
       }()},
  };
  for (const auto& [want, body] : cases) {
    // Shortened because some bodies run to 20000 bytes and more.
    SCOPED_TRACE(body.substr(0, 60));
    StringReader source(body);
    auto form = MultipartForm::Read(source, kBoundary, 1 << 20, "");
    ASSERT_FALSE(form);
    EXPECT_EQ(form.error().Message(), want);
  }
}

TEST(MultipartReaderTest, LinesReadTheSameWhateverTheReadSizes) {
  // A valid body, so that the length of the preamble line is the only thing wrong in the case that
  // uses it.
  const std::string parts = multipartBody({{"form-data; name=\"a\"", "1", ""}});
  const struct {
    const char* name;
    std::string body;
    std::string error;  // "" for a form with nothing in it
  } cases[] = {
      {"closing delimiter without a line break after a shorter line", "p\r\n--XyZ123--", ""},
      {"long preamble line", std::string(20000, 'p') + "\r\n" + parts, "multipart: line too long"},
      {"long padding after a delimiter",
       "--XyZ123" + std::string(20000, ' ') + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--XyZ123--",
       "multipart: line too long"},
  };
  for (const auto& c : cases) {
    // Pieces of 8192 bytes spread a 20000-byte line over three reads, while 1 MiB can deliver it
    // in one. The limit must trip in both.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(chunk));
      StringReader source(c.body, chunk);
      auto form = MultipartForm::Read(source, kBoundary, 1 << 20, "");
      if (c.error.empty()) {
        ASSERT_TRUE(form) << form.error().Message();
        EXPECT_TRUE((*form)->Values().empty());
      } else {
        ASSERT_FALSE(form);
        EXPECT_EQ(form.error().Message(), c.error);
      }
    }
  }
}

TEST(MultipartFormTest, FilePartsAreSpooledAtOnceAndRemovedWithTheForm) {
  testing::TempDir spool;
  // Shorter than kMultipartHeadBytes, so its Head is the whole content.
  const std::string small(100, 's');
  // Several pieces of the background writer, with a pattern that shows a piece out of order.
  const std::string large = [] {
    std::string text;
    // Writes "0,1,2," and so on until 1300 KiB is reached. The last number is written whole, so
    // the text ends slightly above that, at 1331205 bytes.
    for (int i = 0; text.size() < (1300 << 10); ++i) text += std::to_string(i) + ",";
    return text;
  }();
  const std::string body = multipartBody({{"form-data; name=\"note\"", "hi", ""},
                                          {"form-data; name=\"small\"; filename=\"s.bin\"", small, ""},
                                          {"form-data; name=\"large\"; filename=\"l.bin\"", large, ""},
                                          {"form-data; name=\"note\"", "again", ""}});
  StringReader source(body, 4096);
  auto form = MultipartForm::Read(source, kBoundary, 1024, spool.Path().string());
  ASSERT_TRUE(form) << form.error().Message();
  // Values of a repeated name gather under one key in body order, even with file parts between
  // them.
  EXPECT_EQ((*form)->Values().at("note"), (std::vector<std::string>{"hi", "again"}));

  // Both pointers lead into the form's own list of files and dangle once the form is reset below.
  const MultipartFile* s = (*form)->File("small");
  const MultipartFile* l = (*form)->File("large");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(s->FileName, "s.bin");
  EXPECT_EQ(s->Size, 100);
  EXPECT_EQ(l->Size, static_cast<std::int64_t>(large.size()));
  // Even a file far below the in-memory threshold goes to disk.
  EXPECT_EQ(std::filesystem::path(s->SpoolPath()).parent_path(), spool.Path());
  EXPECT_EQ(std::filesystem::path(l->SpoolPath()).parent_path(), spool.Path());
  // Exactly two: the fields named "note" leave nothing on disk.
  EXPECT_EQ(filesIn(spool.Path()), 2u);
  // Digest and head come from the spooling pass, for consumers that must not read the file again.
  EXPECT_EQ(s->SHA256, base::Sha256Hex(small));
  EXPECT_EQ(l->SHA256, base::Sha256Hex(large));
  for (const auto& [file, content] : {std::pair{s, &small}, std::pair{l, &large}}) {
    base::Sha512 whole;
    whole.Update(*content);
    EXPECT_EQ(file->SHA512, whole.FinishHex());
  }
  EXPECT_EQ(s->Head, small);
  EXPECT_EQ(l->Head, large.substr(0, kMultipartHeadBytes));
  for (const auto& [file, want] : {std::pair{s, &small}, std::pair{l, &large}}) {
    auto reader = file->Open();
    ASSERT_TRUE(reader) << reader.error().Message();
    auto content = ReadAll(**reader);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, *want);
  }
  // Destroys the form itself, not the Result around it. The spool directory is still there, so the
  // count below sees the removal by the form and not that of the directory.
  form->reset();
  EXPECT_EQ(filesIn(spool.Path()), 0u);
}

// Keeps what it sees.
class recordingObserver final : public base::ChunkObserver {
 public:
  // Appending copies the chunk, so nothing depends on its lifetime after the call. There is no
  // lock: calls to one recorder must not overlap, and the tests read its fields only after the
  // parse has returned.
  void Observe(std::string_view chunk) override {
    seen.append(chunk);
    ++calls;
  }
  std::string seen;
  int calls = 0;
};

// Two observers that each wait in every call until the other has entered its
// call for the same piece: they finish only when they run at the same time.
class rendezvous {
 public:
  // Ties one of the two indexes, 0 or 1, to the shared meeting and ignores the bytes. It holds
  // only a reference, so the meeting must outlive it.
  class side final : public base::ChunkObserver {
   public:
    side(rendezvous& meeting, int index) : meeting_(meeting), index_(index) {}
    void Observe(std::string_view) override { meeting_.arrive(index_); }

   private:
    rendezvous& meeting_;
    int index_;
  };

  // Each side counts its own calls and waits until the other side's count has caught up. Side 0
  // enters first and makes the counts {1, 0}, so it waits; side 1 makes them {1, 1}, wakes side 0
  // and passes straight through.
  void arrive(int index) {
    std::unique_lock lock(mu_);
    const int piece = ++arrived_[index];
    // Has to come after the increment and before this side's own wait, or the other side could
    // sleep until its timeout.
    met_.notify_all();
    // The comparison is ">=" because the other side may have entered its next call before this one
    // wakes. The timeout turns observers run one after the other into a failed check instead of a
    // hang, and alone_ is never cleared again.
    if (!met_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_[1 - index] >= piece; })) alone_ = true;
  }

  [[nodiscard]] bool alone() const {
    std::lock_guard lock(mu_);
    return alone_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable met_;
  // Calls entered so far by each side, guarded by mu_ like alone_.
  int arrived_[2] = {0, 0};
  bool alone_ = false;
};

TEST(MultipartFormTest, ObserversSeeTheirFilePartInOrderBesideTheSpoolWrite) {
  testing::TempDir spool;
  // A pattern that shows a piece out of order, over several pieces.
  const std::string large = [] {
    std::string text;
    for (int i = 0; text.size() < (1700 << 10); ++i) text += std::to_string(i) + ",";
    return text;
  }();
  const std::string body = multipartBody({{"form-data; name=\"note\"", "hi", ""},
                                          {"form-data; name=\"small\"; filename=\"s.bin\"", "tiny", ""},
                                          {"form-data; name=\"large\"; filename=\"l.bin\"", large, ""}});
  auto first = std::make_shared<recordingObserver>();
  auto second = std::make_shared<recordingObserver>();
  rendezvous meeting;
  std::vector<std::string> asked;
  // The return type is spelled out because it can't be deduced from the braced lists returned
  // below.
  const FilePartObservers observe = [&](std::string_view field) -> std::vector<std::shared_ptr<base::ChunkObserver>> {
    asked.emplace_back(field);
    // An empty list means that "small" is spooled without observers, though it was asked about.
    if (field != "large") return {};
    return {first, second, std::make_shared<rendezvous::side>(meeting, 0),
            std::make_shared<rendezvous::side>(meeting, 1)};
  };
  StringReader source(body, 8192);
  auto form = MultipartForm::Read(source, kBoundary, 1024, spool.Path().string(), observe);
  ASSERT_TRUE(form) << form.error().Message();
  EXPECT_EQ(asked, (std::vector<std::string>{"small", "large"}));  // file parts only, each once
  EXPECT_EQ(first->seen, large);
  EXPECT_EQ(second->seen, large);
  // At least three pieces, so both the order of pieces and the meeting are tested more than once.
  EXPECT_GT(first->calls, 2);
  EXPECT_FALSE(meeting.alone()) << "the observers of a piece ran one after the other";
  // What they saw is what was spooled.
  auto reader = (*form)->File("large")->Open();
  ASSERT_TRUE(reader);
  EXPECT_EQ(ReadAll(**reader).value_or(""), large);
  // The form holds no observer once parsed.
  EXPECT_EQ(first.use_count(), 1);
}

TEST(MultipartFormTest, AnObservedPartCutShortLeavesNoFileAndNoObserverHeld) {
  testing::TempDir spool;
  auto observer = std::make_shared<recordingObserver>();
  Request r = testing::MakeRequest("POST", "/");
  r.Header.Set("Content-Type", "multipart/form-data; boundary=XyZ123");
  r.SpoolDir = spool.Path().string();
  r.ObserveFileParts = [&](std::string_view) -> std::vector<std::shared_ptr<base::ChunkObserver>> {
    return {observer};
  };
  const std::string large(2 << 20, 'L');
  r.SetBody(std::make_unique<StringReader>(multipartBody({{"form-data; name=\"f\"; filename=\"f\"", large, ""}})));
  // Half of the 2 MiB part, so the body is cut off in the middle of the file content.
  r.LimitBody(1 << 20);
  auto parsed = r.ParseMultipartForm(1024);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(base::Is(parsed.error(), ErrBodyTooLarge)) << parsed.error().Message();
  // The request still exists at this point, so the file has to be removed by the failing parse and
  // not by the end of the request.
  EXPECT_EQ(filesIn(spool.Path()), 0u);
  // It saw a prefix of the part, never more than was received.
  EXPECT_LT(observer->seen.size(), large.size());
  // How much was seen before the failure isn't fixed. Whatever arrived must be the start of the
  // content, without gaps.
  EXPECT_EQ(observer->seen, large.substr(0, observer->seen.size()));
  EXPECT_EQ(observer.use_count(), 1);  // the failed parse holds none
}

TEST(MultipartFormTest, LimitsFailWithBodyTooLargeAndLeaveNoFiles) {
  testing::TempDir spool;
  const std::string large(200 << 10, 'L');
  {
    // The request's body limit cuts the spooled part short.
    Request r = testing::MakeRequest("POST", "/");
    r.Header.Set("Content-Type", "multipart/form-data; boundary=XyZ123");
    r.SpoolDir = spool.Path().string();
    r.SetBody(std::make_unique<StringReader>(multipartBody({{"form-data; name=\"f\"; filename=\"f\"", large, ""}})));
    // The part holds 200 KiB, so the limit is reached while it is being spooled.
    r.LimitBody(100 << 10);
    auto parsed = r.ParseMultipartForm(1024);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(base::Is(parsed.error(), ErrBodyTooLarge)) << parsed.error().Message();
    EXPECT_EQ(filesIn(spool.Path()), 0u);
  }
  {
    // Field values beyond the threshold plus 10 MiB.
    StringReader source(multipartBody({{"form-data; name=\"v\"", std::string((10 << 20) + 2, 'v'), ""}}));
    // With maxMemory 1 the bound is 1 + 10485760 = 10485761 bytes, and the value has 10485762, one
    // too many.
    auto form = MultipartForm::Read(source, kBoundary, 1, spool.Path().string());
    ASSERT_FALSE(form);
    EXPECT_TRUE(base::Is(form.error(), ErrBodyTooLarge));
  }
}

TEST(MultipartFormTest, BoundaryComesFromAFormDataContentType) {
  // The second entry is either the boundary or the error message. The cases cover a type in mixed
  // case, a quoted value that loses its quotes but keeps space and colon, and a right type without
  // the parameter, which has an error of its own.
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; boundary=\"a b:c\"", "a b:c"},
      {"multipart/mixed; boundary=abc", "request Content-Type isn't multipart/form-data"},
      {"application/x-www-form-urlencoded", "request Content-Type isn't multipart/form-data"},
      {"", "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data", "no multipart boundary param in Content-Type"},
  };
  for (const auto& [contentType, want] : cases) {
    SCOPED_TRACE(contentType);
    auto boundary = MultipartBoundary(contentType);
    EXPECT_EQ(boundary ? *boundary : boundary.error().Message(), want);
  }
}

TEST(MultipartServerTest, SpoolFilesLiveUntilTheRequestEnds) {
  testing::TempDir spool;
  web::ServerOptions options;
  options.SpoolDir = spool.Path().string();
  // Carries what the handler saw back to the test, where it is compared.
  std::promise<std::string> seen;
  testing::TestServer server(
      [&](Response& w, Request& r) {
        // The GET sent at the end must not get past this line, since setting the promise a second
        // time would throw.
        if (r.Method != "POST") return;
        if (auto parsed = r.ParseMultipartForm(1024); !parsed) {
          seen.set_value(parsed.error().Message());
          w.WriteHeader(base::Is(parsed.error(), ErrBodyTooLarge) ? 413 : 400);
          return;
        }
        const MultipartFile* file = r.Multipart()->File("upload");
        // Built inside the handler because the spool file is there only while the request lives. A
        // parse error takes the same route, so a failed comparison shows its message.
        seen.set_value(r.FormValue("title") + " " + std::to_string(file->Size) + " " +
                       std::to_string(std::filesystem::exists(file->SpoolPath())) + " " +
                       std::to_string(filesIn(spool.Path())));
        w.WriteHeader(204);
      },
      options);
  testing::HttpClient client(server.Port());
  const std::string body = multipartBody(
      {{"form-data; name=\"title\"", "Release 1", ""},
       {"form-data; name=\"upload\"; filename=\"app.tar\"", std::string(300000, 'x'), "application/x-tar"}});
  auto response = client.Do("POST", "/upload", {{"Content-Type", "multipart/form-data; boundary=XyZ123"}}, body);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->Status, 204);
  // The title "Release 1", the size 300000, then 1 for a file that exists and 1 for the number of
  // files in the directory.
  EXPECT_EQ(seen.get_future().get(), "Release 1 300000 1 1");
  // The request has ended once its answer is out, and with it the spool file.
  auto again = client.Do("GET", "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(filesIn(spool.Path()), 0u);
}

}  // namespace
}  // namespace tidewell::web
