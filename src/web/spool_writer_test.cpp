/*
 * Streams thousands of tiny pieces through the writer and compares the digests and the file with a
 * copy kept in memory, then points it at a device that refuses writes to see the background error
 * reach the caller.
 */
#include "web/spool_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/crypto.h"
#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace tidewell::web::detail {
namespace {

// Many small pieces, so that both digests and the file see them out of step
// with each other and must still keep their order.
TEST(SpoolWriterTest, DigestsAndFileKeepThePieceOrder) {
  testing::TempDir dir;
  const std::string path = (dir.Path() / "spool").string();
  std::string content;
  {
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.Valid());
    SpoolWriter writer(fd.Get(), 7);
    for (int i = 0; i < 5000; ++i) {
      // Pieces run from two bytes ("0,") to five ("4999;"), within the 7-byte buffer, and
      // neighbours differ, so a swapped pair would change the content.
      const std::string piece = std::to_string(i) + (i % 3 == 0 ? "," : ";");
      ASSERT_LE(piece.size(), writer.Buffer().size());
      std::memcpy(writer.Buffer().data(), piece.data(), piece.size());
      ASSERT_TRUE(writer.Submit(piece.size()));
      content += piece;
    }
    auto digests = writer.Finish();
    ASSERT_TRUE(digests) << digests.error().Message();
    EXPECT_EQ(digests->SHA256, base::Sha256Hex(content));
    base::Sha512 whole;
    whole.Update(content);
    EXPECT_EQ(digests->SHA512, whole.FinishHex());
  }
  EXPECT_EQ(testing::ReadFile(path), content);
}

TEST(SpoolWriterTest, AFailedWriteIsReportedByALaterCall) {
  base::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full.Valid()) GTEST_SKIP() << "no /dev/full";
  SpoolWriter writer(full.Get(), 4096);
  bool refused = false;
  // The write fails on a background thread, so the first Submit may still succeed. With four
  // buffers, the fourth Submit waits until the first piece is done, so the fifth at the latest
  // returns the error.
  for (int i = 0; i < 100 && !refused; ++i) refused = !writer.Submit(writer.Buffer().size());
  auto finished = writer.Finish();
  ASSERT_FALSE(finished);
  EXPECT_NE(finished.error().Message().find("multipart: write spool file"), std::string::npos)
      << finished.error().Message();
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace tidewell::web::detail
